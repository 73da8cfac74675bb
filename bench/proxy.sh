#!/bin/sh
# The proxy's figures in one command: the sessions against direct (throughput,
# first chunk, CPU per GB, memory per session and per idle connection, the idle
# daemon and a paused relay player's CPU), then
# the relay against direct and nginx at 1, 8 and 64 connections. Each part
# takes its rounds in turns between its roads; their settings pass through
# (RUNS, RUN_MB, IDLE_SECONDS for the sessions; ROUNDS, MB, WIDTHS for the relay).
#
#   bench/proxy.sh [BUILD_DIR]        (default ./build; about 8 minutes)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-${BUILD:-./build}}" && pwd)
echo "== Sessions against direct (bench/sessions.sh)"
"$ROOT/bench/sessions.sh" "$BUILD"
echo
echo "== Relay against direct and nginx (bench/relay_bench.sh)"
BUILD=$BUILD "$ROOT/bench/relay_bench.sh" "${ROUNDS:-5}"
