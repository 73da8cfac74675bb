#!/usr/bin/env bash
# The app's window figures beside their floors, in one run:
#  - start: from the program's start until the sample middleware page reports
#    "ready" over the bridge; vqplayer against a bare GTK window with one web
#    view on the same page (bin/window_floor page);
#  - idle: wake-ups per second of the process (context switches of all its
#    threads, /proc/PID/task/*/status) with the page shown and no stream, over
#    IDLE_SECONDS (default 10) once the page has been ready 3 s; same two programs;
#  - memory (PSS) of vqplayer with its engine processes, for reference;
#  - ads: from the configuration's answer applied to the sample ad's zone ready
#    (the console log's stamps; the zone's state is looked at every 0.125 s),
#    against fetching the same media from the ad server stand-in two at a time;
#    then the idle wake-ups with the ads configured and the zone ready;
#  - the ad's show: from a person's click on a page that asks for the show to
#    the ad's picture on screen (bin/click_to_picture), against a plain playbin
#    of the same file in a window, played at the same click;
#  - a stream playing: the sample middleware page plays the test origin's VOD
#    through the proxy as it loads; the CPU of vqplayer and its engine's
#    processes over IDLE_SECONDS from 5 s after the start, against a plain
#    playbin of the same stream straight from the origin (window_floor stream).
# Each program keeps its home from run to run after one warm-up run.
# Runs alternate which program goes first; the table gives medians and ratios.
# VQPLAYER=PATH measures another vqplayer (an older build, say) against the same floors.
#   bench/window_start.sh BUILD_DIR [RUNS]
# Needs a display (run it under xvfb-run -a -s "-screen 0 1280x720x24") and port
# 8081 (vqplayer starts the proxy): on a shared machine, under flock /tmp/vq-port8081.lock.
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD=${1:-build}
RUNS=${2:-5}
IDLE=${IDLE_SECONDS:-10}
WORK=$(mktemp -d /tmp/vq-window-bench.XXXXXX)
SERVER="" ADSERVER="" SHOWPAGE="" ORIGIN="" STREAMPAGE=""
trap 'kill $SERVER $ADSERVER $SHOWPAGE $ORIGIN $STREAMPAGE 2>/dev/null || true; rm -rf "$WORK"' EXIT
python3 examples/serve.py --root examples --set origin=127.0.0.1:9 > "$WORK/pages.out" &
SERVER=$!
for _ in $(seq 1 100); do [ -s "$WORK/pages.out" ] && break; sleep 0.05; done
PORT=$(head -1 "$WORK/pages.out" | cut -d' ' -f2)
PAGE="http://127.0.0.1:$PORT/middleware?operator=40517"
mkdir -p "$WORK/bundle"
echo "{\"Middleware\": \"127.0.0.1:$PORT\"}" > "$WORK/bundle/Info.json"
export NO_AT_BRIDGE=1

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Context switches of each thread of a process so far: "TID COUNT" lines.
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v t="${task##*/}" '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print t, n + 0 }' \
      "$task/status" 2>/dev/null || true
  done
}

# Wake-ups per second of a process over IDLE seconds: each thread's switches
# since the first look (all of them for a thread made since); a thread that
# ended in between is not counted.
wakeups() {
  switches "$1" > "$WORK/switches.before"
  sleep "$IDLE"
  switches "$1" > "$WORK/switches.after"
  awk -v s="$IDLE" 'NR == FNR { was[$1] = $2; next } { n += $2 - (($1 in was) ? was[$1] : 0) }
    END { printf "%.1f", n / s }' "$WORK/switches.before" "$WORK/switches.after"
}

# CPU ticks (user + system) of a process and its children so far.
ticks() {
  local pid total=0
  for pid in "$1" $(pgrep -P "$1"); do
    total=$(( total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

# Per cent of one core that a process and its children used over IDLE seconds.
cpu_share() {
  local before after
  before=$(ticks "$1")
  sleep "$IDLE"
  after=$(ticks "$1")
  awk -v d=$((after - before)) -v s="$IDLE" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", 100 * d / hz / s }'
}

# Waits until a command succeeds (10 ms steps, 20 s at most).
wait_for() {
  for _ in $(seq 1 2000); do "$@" && return 0; sleep 0.01; done
  return 1
}

# Each program keeps a home of its own from run to run (the engine's and
# GStreamer's caches warm after a first run that is not counted), as a person's
# home does.
run_app() {
  mkdir -p "$WORK/home"
  rm -f "$WORK/home/Documents/console.log"
  local start ready player
  start=$(now_ms)
  HOME="$WORK/home" "${VQPLAYER:-$BUILD/bin/vqplayer}" --bundle "$WORK/bundle" &
  player=$!
  wait_for grep -q 'set:\*ready' "$WORK/home/Documents/console.log" 2>/dev/null || true
  ready=$(( $(now_ms) - start ))
  sleep 3
  local idle total=0 parts=""
  idle=$(wakeups $player)
  for pid in $player $(pgrep -P $player); do
    pss=$(awk '/^Pss:/{print $2}' /proc/$pid/smaps_rollup 2>/dev/null || echo 0)
    parts="$parts $(cat /proc/$pid/comm 2>/dev/null):$((pss / 1024))MB"
    total=$((total + pss))
  done
  kill -TERM $player
  wait $player || true
  echo "$ready $idle" >> "$WORK/app"
  echo "  vqplayer: page ready after ${ready} ms; idle ${idle} wake-ups/s; PSS $((total / 1024)) MB ($parts )"
}

run_floor() {
  local start ready bare
  rm -f "$WORK/floor.out"
  mkdir -p "$WORK/floorhome"
  start=$(now_ms)
  HOME="$WORK/floorhome" "$BUILD/bin/window_floor" page "$PAGE" > "$WORK/floor.out" &
  bare=$!
  wait_for grep -q '^READY' "$WORK/floor.out" || true
  ready=$(( $(now_ms) - start ))
  sleep 3
  local idle
  idle=$(wakeups $bare)
  kill -TERM $bare
  wait $bare 2>/dev/null || true
  echo "$ready $idle" >> "$WORK/floor"
  echo "  bare web window: page ready after ${ready} ms; idle ${idle} wake-ups/s"
}

# Milliseconds of the day of a console log line's stamp ("2026-12-13 16:47:21.851 ...").
stamp_ms() {
  grep -o '[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\.[0-9][0-9][0-9]' | head -1 |
    awk '{ split($1, t, ":"); printf "%d\n", ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 }'
}

# The ads: the ad server stand-in with the sample ad; from the configuration's
# answer applied (the zone's first "not ready") to the zone ready, on a fresh
# home; the floor is fetching the same media from the stand-in, two at a time
# (the component's own limit).
ads_setup() {
  python3 tests/adserver/adserver.py > "$WORK/ads.out" 2>/dev/null &
  ADSERVER=$!
  wait_for grep -q PORT "$WORK/ads.out"
  ADS_PORT=$(head -1 "$WORK/ads.out" | cut -d' ' -f2)
  python3 examples/sample_ad.py --adserver "$ADS_PORT" --pages "127.0.0.1:$PORT" --media "$WORK/ad-media" \
    --zone vz5e19c0d7a4b3f28e61
  # The page of the ads' runs: the whole window a plain colour; a click
  # anywhere asks for the ad.
  mkdir -p "$WORK/pages" "$WORK/adbundle"
  cat > "$WORK/pages/show.html" <<'PAGE'
<!DOCTYPE html><html style="background: #345"><head><meta charset="utf-8"><script>
function send(parts) {
  var frame = document.createElement("iframe");
  frame.style.display = "none";
  frame.src = "objc:*" + parts.map(encodeURIComponent).join(":*");
  document.documentElement.appendChild(frame);
  setTimeout(function () { frame.remove(); }, 2000);
}
window.addEventListener("load", function () { send(["set", "ready"]); });
document.addEventListener("click", function () { send(["set", "zelvaro", "show", "1"]); });
</script></head><body style="margin: 0; height: 100vh"></body></html>
PAGE
  python3 examples/serve.py --root "$WORK/pages" --page show.html > "$WORK/showpage.out" &
  SHOWPAGE=$!
  wait_for grep -q PORT "$WORK/showpage.out"
  echo "{\"Middleware\": \"127.0.0.1:$(head -1 "$WORK/showpage.out" | cut -d' ' -f2)\", \"zelvaro_appID\": \"app-bench\",
    \"zelvaro_zoneIDs\": \"vz5e19c0d7a4b3f28e61\", \"zelvaro_serverURL\": \"http://127.0.0.1:$ADS_PORT/zlv\"}" \
    > "$WORK/adbundle/Info.json"
}

run_ads() {
  # A home without the ad's media: its Caches go, the rest stays warm.
  rm -rf "$WORK/home/Caches" "$WORK/home/Documents/console.log"
  local log="$WORK/home/Documents/console.log" player asked ready
  HOME="$WORK/home" "${VQPLAYER:-$BUILD/bin/vqplayer}" --bundle "$WORK/adbundle" &
  player=$!
  wait_for grep -q 'Ads are ready for zone' "$log" 2>/dev/null || true
  asked=$(grep -m1 'Ads are not ready for zone' "$log" | stamp_ms)
  ready=$(grep -m1 'Ads are ready for zone' "$log" | stamp_ms)
  sleep 3
  local idle shown
  idle=$(wakeups $player)
  shown=$("$BUILD/bin/click_to_picture" 640 360 | awk '$1 == "PICTURE" { print $2 }')
  kill -TERM $player
  wait $player || true
  local start floor
  start=$(now_ms)
  local fetches=()
  for name in $(ls "$WORK/ad-media"); do fetches+=(-o /dev/null "http://127.0.0.1:$ADS_PORT/m/$name.gz"); done
  curl -s --no-progress-meter --parallel --parallel-max 2 "${fetches[@]}" 2>/dev/null
  floor=$(( $(now_ms) - start ))
  echo "$(( ready - asked )) $floor $idle ${shown:-10000}" >> "$WORK/ads"
  echo "  ads: zone ready $(( ready - asked )) ms after the configuration; the media fetched in $floor ms;" \
    "idle with ads ${idle} wake-ups/s; click to the ad's picture ${shown:-none} ms"
}

# The floor of the ad's show: the sample ad's clip in a plain playbin in a
# window, asked to play at the click.
run_playbin() {
  local bare shown
  "$BUILD/bin/window_floor" playbin "$WORK/ad-media/clip.mp4" > "$WORK/playbin.out" 2>/dev/null &
  bare=$!
  wait_for grep -q '^WAITING' "$WORK/playbin.out" || true
  shown=$("$BUILD/bin/click_to_picture" 640 360 | awk '$1 == "PICTURE" { print $2 }')
  kill -TERM $bare
  wait $bare 2>/dev/null || true
  echo "${shown:-10000}" >> "$WORK/playbin"
  echo "  plain playbin: click to the picture ${shown:-none} ms"
}

# The stream: the test origin (its media made once with ffmpeg, then cached)
# and a middleware page that plays its VOD through the proxy as it loads.
stream_setup() {
  python3 tests/origin/origin.py > "$WORK/origin.out" 2>/dev/null &
  ORIGIN=$!
  for _ in $(seq 1 1200); do grep -q PORT "$WORK/origin.out" && break; sleep 0.1; done
  local origin="127.0.0.1:$(head -1 "$WORK/origin.out" | cut -d' ' -f2)"
  STREAM="http://$origin/vod/ch1.m3u8?bands=400.800.1600&chunk=1&end=30"
  python3 examples/serve.py --root examples --set origin="$origin" --set autoplay=vod > "$WORK/streampage.out" &
  STREAMPAGE=$!
  wait_for grep -q PORT "$WORK/streampage.out"
  mkdir -p "$WORK/streambundle"
  echo "{\"Middleware\": \"127.0.0.1:$(head -1 "$WORK/streampage.out" | cut -d' ' -f2)\"}" > "$WORK/streambundle/Info.json"
}

run_stream() {
  rm -f "$WORK/home/Documents/console.log"
  local player cpu
  HOME="$WORK/home" "${VQPLAYER:-$BUILD/bin/vqplayer}" --bundle "$WORK/streambundle" &
  player=$!
  sleep 5
  cpu=$(cpu_share $player)
  kill -TERM $player
  wait $player || true
  echo "$cpu" >> "$WORK/stream"
  echo "  vqplayer playing the stream: CPU ${cpu} % of a core"
}

run_stream_floor() {
  local bare cpu
  "$BUILD/bin/window_floor" stream "$STREAM" > /dev/null 2>&1 &
  bare=$!
  sleep 5
  cpu=$(cpu_share $bare)
  kill -TERM $bare
  wait $bare 2>/dev/null || true
  echo "$cpu" >> "$WORK/streamfloor"
  echo "  plain playbin playing the stream: CPU ${cpu} % of a core"
}

echo "warm-up (not counted)"
IDLE=1 run_app; IDLE=1 run_floor
: > "$WORK/app"; : > "$WORK/floor"
for run in $(seq 1 "$RUNS"); do
  echo "run $run"
  if [ $((run % 2)) -eq 1 ]; then run_app; run_floor; else run_floor; run_app; fi
done
ads_setup
stream_setup
: > "$WORK/stream"; : > "$WORK/streamfloor"
for run in $(seq 1 "$RUNS"); do
  if [ $((run % 2)) -eq 1 ]; then run_stream; run_stream_floor; else run_stream_floor; run_stream; fi
done
: > "$WORK/ads"; : > "$WORK/playbin"
for run in $(seq 1 "$RUNS"); do
  if [ $((run % 2)) -eq 1 ]; then run_ads; run_playbin; else run_playbin; run_ads; fi
done

median() {  # column of a file
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
range() {
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'
}
app_start=$(median "$WORK/app" 1); floor_start=$(median "$WORK/floor" 1)
app_idle=$(median "$WORK/app" 2); floor_idle=$(median "$WORK/floor" 2)
echo
echo "medians of $RUNS runs [min-max]; ratio = vqplayer / floor"
printf '%-34s %-20s %-20s %s\n' "figure" "vqplayer" "floor" "ratio (goal)"
printf '%-34s %-20s %-20s %s\n' "start to page ready, ms" "$app_start [$(range "$WORK/app" 1)]" \
  "$floor_start [$(range "$WORK/floor" 1)]" "$(awk -v a="$app_start" -v f="$floor_start" 'BEGIN { printf "%.2f", a / f }') (<= 1.3)"
printf '%-34s %-20s %-20s %s\n' "idle wake-ups/s, page shown" "$app_idle [$(range "$WORK/app" 2)]" \
  "$floor_idle [$(range "$WORK/floor" 2)]" \
  "$(awk -v a="$app_idle" -v f="$floor_idle" 'BEGIN { printf "%.1f", a / (f > 0.1 ? f : 0.1) }') (vqplayer <= 2/s)"
ads_ready=$(median "$WORK/ads" 1); ads_floor=$(median "$WORK/ads" 2)
printf '%-34s %-20s %-20s %s\n' "configuration to zone ready, ms" "$ads_ready [$(range "$WORK/ads" 1)]" \
  "$ads_floor [$(range "$WORK/ads" 2)]" "$(awk -v a="$ads_ready" -v f="$ads_floor" 'BEGIN { printf "%.1f", a / (f > 1 ? f : 1) }')"
ads_idle=$(median "$WORK/ads" 3)
printf '%-34s %-20s %-20s %s\n' "idle wake-ups/s, ads configured" "$ads_idle [$(range "$WORK/ads" 3)]" \
  "$floor_idle" "$(awk -v a="$ads_idle" -v f="$floor_idle" 'BEGIN { printf "%.1f", a / (f > 0.1 ? f : 0.1) }') (vqplayer <= 2/s)"
ads_shown=$(median "$WORK/ads" 4); playbin_shown=$(median "$WORK/playbin" 1)
printf '%-34s %-20s %-20s %s\n' "click to the ad's picture, ms" "$ads_shown [$(range "$WORK/ads" 4)]" \
  "$playbin_shown [$(range "$WORK/playbin" 1)]" \
  "$(awk -v a="$ads_shown" -v f="$playbin_shown" 'BEGIN { printf "%.2f", a / (f > 1 ? f : 1) }') (<= 2)"
stream_cpu=$(median "$WORK/stream" 1); floor_cpu=$(median "$WORK/streamfloor" 1)
printf '%-34s %-20s %-20s %s\n' "CPU % of a core, stream playing" "$stream_cpu [$(range "$WORK/stream" 1)]" \
  "$floor_cpu [$(range "$WORK/streamfloor" 1)]" \
  "$(awk -v a="$stream_cpu" -v f="$floor_cpu" 'BEGIN { printf "%.2f", a / (f > 0.1 ? f : 0.1) }')"
