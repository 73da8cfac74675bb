#!/usr/bin/env bash
# Session benchmark: the player's road through the HLS session, through the
# transport-stream session and straight from a fast origin, side by side.
#
#   bench/sessions.sh [BUILD_DIR]          (or BUILD=..., default ./build)
#
# Needs a built tree (bin/vqproxy and bin/vqbench_client), ffmpeg, nginx and
# python3. It makes MPEG-TS chunks once (cached under /tmp), starts nginx in the
# foreground as the chunk service on a free loopback port, starts bin/vqproxy
# --port on another free port (beside any daemon on 8081) with HOME in a
# temporary folder, runs the three roads in turn (RUNS rounds, rotated order),
# then the idle measurements (a relay player paused among them), and prints the tables. Everything it started is
# stopped on exit.
#
# Settings (environment):
#   RUNS=9           rounds (each round: one run of every road; medians over them)
#   RUN_MB=200       megabytes per run: a programme of as many chunks as that takes
#   CHUNKS=20        distinct chunk files made (a run's chunk N is file ((N-1) % CHUNKS) + 1)
#   CHUNK_KBIT=1200  media bit rate; 10 s chunks (as the operator's chunk service
#                    delivers them) of about CHUNK_KBIT*5/4 kB
#   IDLE_SECONDS=30  length of each idle measurement (0: none)
#   PROXY_PORT=      where the proxy listens (default: a free port)
#   PROXY_ENV="K=V .." extra environment for the proxy (allocator settings, say MALLOC_ARENA_MAX=2)
#   KEEP=1           keep the work folder (logs, nginx.conf) and print its path
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${BUILD:-./build}}"
build="$(cd "$build" && pwd)"
proxy_bin="$build/bin/vqproxy"
client_bin="$build/bin/vqbench_client"
runs="${RUNS:-9}"
chunks="${CHUNKS:-20}"
run_mb="${RUN_MB:-200}"
kbit="${CHUNK_KBIT:-1200}"
idle_seconds="${IDLE_SECONDS:-30}"

for tool in ffmpeg nginx python3 ss; do
    command -v "$tool" > /dev/null || { echo "sessions.sh: $tool is missing" >&2; exit 2; }
done
for bin in "$proxy_bin" "$client_bin"; do
    [[ -x "$bin" ]] || { echo "sessions.sh: $bin is missing (build the tree first)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/vqbench-sessions.XXXXXX)"
nginx_pid=""
proxy_pid=""
driver_pid=""

stop_pid() {
    local pid="$1"
    [[ -n "$pid" ]] || return 0
    kill -TERM "$pid" 2> /dev/null || return 0
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2> /dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
}

cleanup() {
    stop_pid "$driver_pid"
    stop_pid "$proxy_pid"
    stop_pid "$nginx_pid"
    if [[ "${KEEP:-0}" == 1 ]]; then
        echo "work folder kept: $work" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Media: CHUNKS chunks of 10 s, constant rate, files <n>.ts, made once. ---
media="/tmp/vqbench-media-10s-${kbit}k-${chunks}"
if [[ ! -f "$media/done" ]]; then
    echo "making $chunks chunks at $kbit kbit/s in $media ..." >&2
    rm -rf "$media.tmp" && mkdir -p "$media.tmp"
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
        -t $((chunks * 10)) -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 250 -keyint_min 250 -sc_threshold 0 \
        -b:v "${kbit}k" -minrate "${kbit}k" -maxrate "${kbit}k" -bufsize "${kbit}k" -x264-params nal-hrd=cbr \
        -c:a aac -b:a 64k -f segment -segment_time 10 -segment_format mpegts \
        -segment_format_options "muxrate=$((kbit * 1000 + 400000))" -reset_timestamps 0 \
        -segment_start_number 1 "$media.tmp/%d.ts"
    n=$(ls "$media.tmp" | wc -l)
    [[ "$n" -ge "$chunks" ]] || { echo "sessions.sh: ffmpeg made $n chunks, not $chunks" >&2; exit 1; }
    touch "$media.tmp/done"
    rm -rf "$media" && mv "$media.tmp" "$media"
fi

port_listeners() { ss -Hltnp "sport = :$1" 2> /dev/null || true; }

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- A run's programme: RUN_MB megabytes of chunks, links to the distinct files. ---
sizes_total=$(cat "$media"/[0-9]*.ts | wc -c)
run_chunks=$(( (run_mb * 1000000 * chunks + sizes_total - 1) / sizes_total ))
programme="$work/programme"
mkdir -p "$programme"
for n in $(seq 1 "$run_chunks"); do
    ln -s "$media/$(( (n - 1) % chunks + 1 )).ts" "$programme/$n.ts"
done
# A body larger than what the relay and the connections hold, for a relay player that pauses.
head -c $((32 << 20)) /dev/urandom > "$programme/relay-body.bin"

# --- The origin: nginx in the foreground, the "chunk" key names the file. ---
mkdir -p "$work/nginx/tmp"
start_nginx() {
    origin_port="$(free_port)"
    cat > "$work/nginx/nginx.conf" << EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    access_log off;
    sendfile on;
    tcp_nodelay on;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$origin_port;
        root $programme;
        # The chunk service: /<stream>.ts?bandwidth=B&chunk=N answers file N.ts.
        location ~ \.ts\$ {
            add_header Content-Disposition 'attachment; filename="\$arg_chunk.ts"';
            try_files /\$arg_chunk.ts =404;
        }
    }
}
EOF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" > "$work/nginx/stdout.log" 2>&1 &
    nginx_pid=$!
    for _ in $(seq 1 50); do
        if port_listeners "$origin_port" | grep -q "pid=$nginx_pid,"; then return 0; fi
        kill -0 "$nginx_pid" 2> /dev/null || break
        sleep 0.1
    done
    stop_pid "$nginx_pid"
    nginx_pid=""
    return 1
}
started=0
for _ in 1 2 3; do
    if start_nginx; then started=1; break; fi
done
[[ "$started" == 1 ]] || { echo "sessions.sh: nginx did not start:" >&2; cat "$work/nginx/"*.log >&2; exit 1; }

# --- The proxy: on a free port of its own, checked to be ours. ---
mkdir -p "$work/home"
for _ in 1 2 3; do
    proxy_port="${PROXY_PORT:-$(free_port)}"
    # shellcheck disable=SC2086  # PROXY_ENV is a list of words on purpose
    env ${PROXY_ENV:-} HOME="$work/home" "$proxy_bin" --port "$proxy_port" 2> "$work/proxy.log" &
    proxy_pid=$!
    ours=0
    for _ in $(seq 1 100); do
        if grep -q "Exception startProxy" "$work/proxy.log"; then break; fi
        if grep -q "Start proxy" "$work/proxy.log" && port_listeners "$proxy_port" | grep -q "pid=$proxy_pid,"; then
            ours=1
            break
        fi
        kill -0 "$proxy_pid" 2> /dev/null || break
        sleep 0.05
    done
    [[ "$ours" == 1 ]] && break
    echo "sessions.sh: the proxy did not get 127.0.0.1:$proxy_port; trying another port" >&2
    stop_pid "$proxy_pid"
    proxy_pid=""
done
[[ -n "$proxy_pid" ]] || exit 1

echo "origin nginx pid $nginx_pid on 127.0.0.1:$origin_port, vqproxy pid $proxy_pid on 127.0.0.1:$proxy_port" >&2
# In the background with wait, so that a signal reaches the trap at once.
python3 "$here/sessions_runs.py" \
    --client "$client_bin" --media "$programme" --chunks "$run_chunks" --runs "$runs" \
    --proxy-bin "$proxy_bin" --work "$work" --idle-seconds "$idle_seconds" \
    --origin "127.0.0.1:$origin_port" --proxy "127.0.0.1:$proxy_port" \
    --proxy-pid "$proxy_pid" --nginx-pid "$nginx_pid" --proxy-log "$work/proxy.log" &
driver_pid=$!
wait "$driver_pid"
