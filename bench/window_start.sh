#!/usr/bin/env bash
# vqplayer in a window with the sample middleware page (no stream): the time from
# the program's start until the page reports "ready" over the bridge, and the
# memory (PSS) of the app with its engine processes a few seconds later.
#   bench/window_start.sh BUILD_DIR [RUNS]
# Needs a display (run it under xvfb-run -a) and port 8081 (vqplayer starts the
# proxy): on a shared machine, under flock /tmp/vq-port8081.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-3}
WORK=$(mktemp -d /tmp/vq-window-bench.XXXXXX)
trap 'kill $SERVER 2>/dev/null || true; rm -rf "$WORK"' EXIT
python3 examples/serve.py --root examples --set origin=127.0.0.1:9 > "$WORK/pages.out" &
SERVER=$!
for _ in $(seq 1 100); do [ -s "$WORK/pages.out" ] && break; sleep 0.05; done
PORT=$(head -1 "$WORK/pages.out" | cut -d' ' -f2)
mkdir -p "$WORK/bundle"
echo "{\"Middleware\": \"127.0.0.1:$PORT\"}" > "$WORK/bundle/Info.json"
for run in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/home" && mkdir -p "$WORK/home"
  start=$(date +%s%N)
  NO_AT_BRIDGE=1 HOME="$WORK/home" "$BUILD/bin/vqplayer" --bundle "$WORK/bundle" &
  player=$!
  for _ in $(seq 1 1000); do
    grep -q 'set:\*ready' "$WORK/home/Documents/console.log" 2>/dev/null && break
    sleep 0.01
  done
  ready=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 3
  total=0
  parts=""
  for pid in $player $(pgrep -P $player); do
    pss=$(awk '/^Pss:/{print $2}' /proc/$pid/smaps_rollup 2>/dev/null || echo 0)
    parts="$parts $(cat /proc/$pid/comm 2>/dev/null):$((pss / 1024))MB"
    total=$((total + pss))
  done
  echo "run $run: page ready after ${ready} ms; PSS $((total / 1024)) MB ($parts )"
  kill -TERM $player
  wait $player || true
done
