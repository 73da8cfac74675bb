#!/usr/bin/env python3
"""Live players at real time through the HLS session.

    tests/support/isolated --loopback bench/live_players.py build [--seconds 60] [--chunks 2,10]
                                                              [--players ffmpeg,ffmpeg-re,ffprobe,ffplay,mpv,playbin]

Runs the test origin (live, chunks of each length asked for) and the vqproxy daemon of the build on a private
loopback, and has each player read the live stream through the HLS session for the given seconds. Every line a
player prints is stamped with the wall clock as it comes; the media time it names (ffmpeg's progress, ffprobe's
packets, ffplay's pictures, mpv's position, the video sink's buffers) gives, for each moment, how far the media read
or shown lags behind the wall clock since the first picture. Per player and chunk length it prints:

  start     seconds from the player's start to its first picture (or first packet read)
  media     media seconds read or shown, first to last
  behind    the most the media read or shown fell behind the wall clock since the first picture: a player that
            keeps to its clock (ffmpeg -re, ffplay, mpv, playbin) holds it near 0 and a stall adds its length; one
            that reads as fast as it may (ffmpeg, ffprobe) is ahead of the clock, below 0, unless it had to wait
            for the stream longer than what it had read ahead
  skips     lines that report a chunk skipped or expired from the playlist ("skipping", "expired")

ffplay needs a display: xvfb-run is used when DISPLAY is not set.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

MPV_SCRIPT = """
mp.add_periodic_timer(0.25, function()
  local v = mp.get_property_number('time-pos')
  if v then io.stdout:write('pos=' .. tostring(v) .. '\\n'); io.stdout:flush() end
end)
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def hms(h, m, s):
    return int(h) * 3600 + int(m) * 60 + float(s)


# Per player: the command line (url, seconds) and the pattern of the media time in its lines.
def players(url, seconds, scratch):
    mpv_script = os.path.join(scratch, "pos.lua")
    with open(mpv_script, "w") as f:
        f.write(MPV_SCRIPT)
    display = [] if os.environ.get("DISPLAY") else ["xvfb-run", "-a"]
    return {
        "ffmpeg": (["ffmpeg", "-hide_banner", "-nostdin", "-v", "verbose", "-i", url, "-t", str(seconds), "-map",
                    "0:v:0", "-f", "null", "-progress", "pipe:1", "-stats_period", "0.25", "-"],
                   re.compile(r"^out_time_us=(\d+)"), lambda m: int(m.group(1)) / 1e6),
        "ffmpeg-re": (["ffmpeg", "-hide_banner", "-nostdin", "-v", "verbose", "-re", "-i", url, "-t", str(seconds),
                       "-map", "0:v:0", "-f", "null", "-progress", "pipe:1", "-stats_period", "0.25", "-"],
                      re.compile(r"^out_time_us=(\d+)"), lambda m: int(m.group(1)) / 1e6),
        "ffprobe": (["ffprobe", "-v", "verbose", "-read_intervals", "%+" + str(seconds), "-select_streams", "v:0",
                     "-show_entries", "packet=pts_time", "-of", "csv=p=0", url],
                    re.compile(r"^(\d+\.\d+),?$"), lambda m: float(m.group(1))),
        # Each picture as it passes the filter on its way to the screen (a few pictures ahead of it).
        "ffplay": (display + ["env", "SDL_AUDIODRIVER=dummy", "ffplay", "-hide_banner", "-v", "verbose", "-an",
                              "-vf", "showinfo", url],
                   re.compile(r"Parsed_showinfo.* pts_time:(\d+\.?\d*)"), lambda m: float(m.group(1))),
        "mpv": (["mpv", "--no-config", "--vo=null", "--ao=null", "--msg-level=all=warn,ffmpeg=v",
                 "--length=" + str(seconds), "--script=" + mpv_script, url],
                re.compile(r"^pos=(\d+\.?\d*)"), lambda m: float(m.group(1))),
        "playbin": (["gst-launch-1.0", "-v", "playbin", "uri=" + url,
                     "video-sink=fakesink name=vsink sync=true silent=false", "audio-sink=fakesink sync=true"],
                    re.compile(r"\(vsink:sink\)[^\n]*pts: (\d+):(\d+):(\d+\.\d+)"),
                    lambda m: hms(m.group(1), m.group(2), m.group(3))),
    }


def run_player(name, command, pattern, value, seconds):
    """Runs one player; gives (start, media, behind, skips, exit status, last lines)."""
    began = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    samples = []  # (wall, media)
    skips = 0
    tail = []

    def read():
        nonlocal skips
        pending = b""
        while True:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                break
            now = time.monotonic()
            pending += chunk
            parts = re.split(rb"[\r\n]", pending)
            pending = parts.pop()
            for raw in parts:
                line = raw.decode(errors="replace")
                if not line:
                    continue
                tail.append(line)
                del tail[:-20]
                if re.search(r"skipping|expired", line, re.I):
                    skips += 1
                m = pattern.search(line)
                if m:
                    samples.append((now, value(m)))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    limit = seconds + 60
    try:
        while proc.poll() is None:
            if time.monotonic() - began > limit:
                break
            # A live stream does not end: the player runs for the seconds from its first picture.
            if samples and samples[-1][1] - samples[0][1] >= seconds:
                break
            time.sleep(0.1)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGINT)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        reader.join(5)
    if not samples:
        return None, 0.0, None, skips, proc.returncode, tail
    w0, m0 = samples[0]
    behind = max((w - w0) - (m - m0) for w, m in samples)
    media = max(m for _, m in samples) - m0
    return w0 - began, media, behind, skips, proc.returncode, tail


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--chunks", default="2,10")
    ap.add_argument("--players", default="ffmpeg,ffmpeg-re,ffprobe,ffplay,mpv,playbin")
    ap.add_argument("--verbose", action="store_true", help="print each player's last lines")
    args = ap.parse_args()
    daemon = os.path.join(os.path.abspath(args.build), "bin", "vqproxy")
    scratch = tempfile.mkdtemp(prefix="vq-live-players-")
    print("| chunk | player | start s | media s | behind s | skips | exit |")
    print("|---|---|---|---|---|---|---|")
    try:
        for duration in [int(d) for d in args.chunks.split(",")]:
            for name in args.players.split(","):
                if shutil.which(name.split("-")[0] if name != "playbin" else "gst-launch-1.0") is None:
                    print("| %d s | %s | not installed |||||" % (duration, name))
                    continue
                origin = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "origin", "origin.py"),
                                           "--port", "0", "--chunk-duration", str(duration)],
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                port = int(origin.stdout.readline().split()[1])
                proxy_port = free_port()
                proxy = subprocess.Popen([daemon, "--port", str(proxy_port)], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, env=dict(os.environ, HOME=scratch))
                try:
                    if not wait_port(proxy_port):
                        raise RuntimeError("vqproxy does not answer")
                    stream = "http://127.0.0.1:%d/live/ch1.m3u8?bands=400.800" % port
                    url = "http://127.0.0.1:%d/vqplay.m3u8?url=%s" % (proxy_port, urllib.parse.quote(stream, safe=""))
                    command, pattern, value = players(url, args.seconds, scratch)[name]
                    start, media, behind, skips, status, tail = run_player(name, command, pattern, value, args.seconds)
                    shown = lambda v: "-" if v is None else "%.1f" % v
                    print("| %d s | %s | %s | %.1f | %s | %d | %s |" % (duration, name, shown(start), media,
                                                                       shown(behind), skips, status), flush=True)
                    if args.verbose or start is None:
                        for line in tail:
                            print("    " + line[:200])
                finally:
                    for p in (proxy, origin):
                        p.terminate()
                        p.wait()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
