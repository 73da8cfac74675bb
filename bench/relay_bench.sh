#!/bin/sh
# Relay benchmark: nginx serves a 2 MB chunk and a small playlist on loopback;
# relay_bench measures them directly, through the relay (one connection and
# eight at once) and as cache hits, and prints the medians side by side.
#
#   bench/relay_bench.sh [RUNS]          (BUILD=<build folder>, default build-bench)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
RUNS=${1:-40}

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" --target relay_bench -j"$(nproc)" >/dev/null

WORK=$(mktemp -d /tmp/vq-relay-bench-XXXXXX)
chmod 755 "$WORK"
NGINX_PID=
cleanup() {
    if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

mkdir -p "$WORK/root" "$WORK/cache" "$WORK/nginx/tmp"
head -c 2097152 /dev/urandom >"$WORK/root/chunk2m.bin"
{
    echo "#EXTM3U"; echo "#EXT-X-TARGETDURATION:2"; echo "#EXT-X-VERSION:3"
    for i in 0 1 2 3 4 5; do echo "#EXTINF:2.0,"; echo "seg00$i.ts"; done
    echo "#EXT-X-ENDLIST"
} >"$WORK/root/index.m3u8"

PORT=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 4;
user root;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    sendfile on;
    tcp_nodelay on;
    access_log off;
    client_body_temp_path $WORK/nginx/tmp/body;
    proxy_temp_path $WORK/nginx/tmp/proxy;
    fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
    uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
    scgi_temp_path $WORK/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$PORT;
        root $WORK/root;
    }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx/" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
i=0
until python3 -c "import socket;socket.create_connection(('127.0.0.1',$PORT),1)" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 200 ]; then echo "nginx did not start" >&2; cat "$WORK/nginx/error.log" >&2; exit 2; fi
    sleep 0.05
done

"$BUILD/bin/relay_bench" --origin-port "$PORT" --root "$WORK/root" --cache-dir "$WORK/cache" --runs "$RUNS" 2>/dev/null
