#!/bin/sh
# Relay benchmark: the relay of a vqproxy daemon against its peers, in one run.
# nginx serves a 2 MB chunk on loopback (the origin); a second nginx relays to
# it as a reverse proxy, once with its default buffering and once tuned
# (buffering off, an upstream keep-alive pool); a vqproxy daemon on a port of
# its own (--port, beside any daemon on 8081) relays to it with
# "?vqproxy=". relay_bench runs every road at 1, 8 and 64 connections, 200 MB
# per run, rounds rotated, and prints JSON lines; this script prints the table.
#
#   bench/relay_bench.sh [ROUNDS]        (BUILD=<build folder>, default ./build; MB=200; WIDTHS=1,8,64)
#   COMPARE=<another build folder>       also runs that build's vqproxy as the road "relay-other",
#                                        in the same rounds (a before/after comparison in one run)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
ROUNDS=${1:-5}
MB=${MB:-200}
WIDTHS=${WIDTHS:-1,8,64}
[ -x "$BUILD/bin/relay_bench" ] && [ -x "$BUILD/bin/vqproxy" ] || {
    echo "relay_bench.sh: build relay_bench and vqproxy_daemon in $BUILD first" >&2; exit 2; }

WORK=$(mktemp -d /tmp/vq-relay-bench-XXXXXX)
chmod 755 "$WORK"
ORIGIN_PID= PEER_PID= PROXY_PID= OTHER_PID=
cleanup() {
    for pid in $OTHER_PID $PROXY_PID $PEER_PID $ORIGIN_PID; do
        kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
wait_port() {
    i=0
    until python3 -c "import socket;socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null; do
        i=$((i + 1)); [ $i -le 200 ] || { echo "nothing listens on $1" >&2; exit 2; }; sleep 0.05
    done
}

mkdir -p "$WORK/root" "$WORK/home" "$WORK/origin/tmp" "$WORK/peer/tmp"
head -c 2097152 /dev/urandom >"$WORK/root/chunk2m.bin"
ORIGIN=$(free_port) DEFAULT=$(free_port) TUNED=$(free_port) PROXY=$(free_port) OTHER=$(free_port)

common() { # $1: folder
    cat <<CONF
daemon off;
master_process on;
worker_processes 4;
user root;
pid $1/nginx.pid;
error_log $1/error.log warn;
events { worker_connections 4096; }
CONF
}
temp_paths() { # $1: folder
    echo "client_body_temp_path $1/tmp/body; proxy_temp_path $1/tmp/proxy; fastcgi_temp_path $1/tmp/fastcgi;"
    echo "uwsgi_temp_path $1/tmp/uwsgi; scgi_temp_path $1/tmp/scgi;"
}
{
    common "$WORK/origin"
    echo "http { default_type application/octet-stream; sendfile on; tcp_nodelay on; access_log off;"
    temp_paths "$WORK/origin"
    echo "server { listen 127.0.0.1:$ORIGIN; root $WORK/root; } }"
} >"$WORK/origin/nginx.conf"
{
    common "$WORK/peer"
    echo "http { tcp_nodelay on; access_log off;"
    temp_paths "$WORK/peer"
    echo "upstream origin { server 127.0.0.1:$ORIGIN; keepalive 64; }"
    echo "server { listen 127.0.0.1:$DEFAULT; location / { proxy_pass http://127.0.0.1:$ORIGIN; } }"
    echo "server { listen 127.0.0.1:$TUNED; location / { proxy_pass http://origin;"
    echo "  proxy_http_version 1.1; proxy_set_header Connection \"\"; proxy_buffering off;"
    echo "  proxy_buffer_size 256k; proxy_buffers 8 256k; proxy_busy_buffers_size 512k; } } }"
} >"$WORK/peer/nginx.conf"

nginx -c "$WORK/origin/nginx.conf" -p "$WORK/origin/" -e "$WORK/origin/error.log" & ORIGIN_PID=$!
nginx -c "$WORK/peer/nginx.conf" -p "$WORK/peer/" -e "$WORK/peer/error.log" & PEER_PID=$!
HOME="$WORK/home" "$BUILD/bin/vqproxy" --port "$PROXY" 2>"$WORK/proxy.log" & PROXY_PID=$!
wait_port "$ORIGIN"; wait_port "$DEFAULT"; wait_port "$TUNED"; wait_port "$PROXY"
set --
if [ -n "${COMPARE:-}" ]; then
    mkdir -p "$WORK/home-other"
    HOME="$WORK/home-other" "$COMPARE/bin/vqproxy" --port "$OTHER" 2>"$WORK/proxy-other.log" & OTHER_PID=$!
    wait_port "$OTHER"
    set -- --road "relay-other=$OTHER:/chunk2m.bin?vqproxy=127.0.0.1:$ORIGIN" --cpu "relay-other=$OTHER_PID"
fi
PEER_PIDS=$(echo "$PEER_PID" $(pgrep -P "$PEER_PID") | tr ' ' ',')

"$BUILD/bin/relay_bench" --rounds "$ROUNDS" --mb "$MB" --widths "$WIDTHS" \
    --road "direct=$ORIGIN:/chunk2m.bin" \
    --road "relay=$PROXY:/chunk2m.bin?vqproxy=127.0.0.1:$ORIGIN" \
    --road "nginx-default=$DEFAULT:/chunk2m.bin" \
    --road "nginx-tuned=$TUNED:/chunk2m.bin" \
    --cpu "relay=$PROXY_PID" --cpu "nginx-default=$PEER_PIDS" --cpu "nginx-tuned=$PEER_PIDS" "$@" >"$WORK/runs.jsonl"

python3 - "$WORK/runs.jsonl" "$ROUNDS" "$MB" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if '"summary"' in l]
print(f"Relay benchmark: 2 MB body, {sys.argv[3]} MB per run, {sys.argv[2]} rounds; MB/s median [min-max]; "
      "ratios paired per round: median [min-max]")
print(f"{'road':<15}{'conns':>6}{'MB/s':>22}{'vs direct':>22}{'relay vs this':>22}{'CPU s/GB':>10}")
by = {(r["road"], r["width"]): r for r in rows}
for r in rows:
    rel = by[("relay", r["width"])]["ratio_to"].get(r["road"]) if r["road"] != "relay" else None
    vs = r["ratio_to"].get("direct")
    fmt = lambda t: f"{t[0]:.2f} [{t[1]:.2f}-{t[2]:.2f}]" if t else ""
    cpu = f"{r['cpu_s_per_gb']:.2f}" if r["cpu_s_per_gb"] is not None else ""
    print(f"{r['road']:<15}{r['width']:>6}{r['mb_per_s']:>9.0f} [{r['mb_per_s_min']:.0f}-{r['mb_per_s_max']:.0f}]"
          f"{fmt(vs):>22}{fmt(rel):>22}{cpu:>10}")
PY
