#!/usr/bin/env python3
"""Bandwidth choice behind a real bottleneck.

    bench/bottleneck.py [BUILD_DIR]        (as root; about 70 s after the media is made)

Runs itself in a private network namespace (unshare -n), so the shaping touches no other loopback.
Starts the test origin (2 s chunks, variants 400, 800 and 1600 kbit/s) and bin/vqproxy there, shapes
only the origin -> proxy direction on lo (htb root, a u32 filter on the origin's port, a tbf leaf),
and plays a programme through the HLS session with ffmpeg in real time (-re) while the link goes
6000 -> 1200 -> 6000 kbit/s. Every quarter second it reads the origin's request log (the bandwidth
each chunk was asked at) and the proxy's status (its rate estimate). It prints one row per chunk:
the link's rate then, the proxy's estimate just before the request, the band the rule gives for
that estimate (the highest band not above it), the band asked, and the band the link carries.

Settings (environment): PHASES="6000:12,1200:24,6000:14" (kbit/s:seconds), CHUNKS=25.
"""
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ORIGIN_PORT, PROXY_PORT = 9300, 9301
BANDS = [400, 800, 1600]


def pick_below(limit):
    best = BANDS[0]
    for band in BANDS:
        if limit == 0 or band <= limit:
            best = max(best, band)
    return best


def get(port, target, timeout=2.0):
    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=timeout) as reply:
        return reply.read()


def shape(kbit, first):
    verb = "add" if first else "change"
    rate = "%dkbit" % kbit
    subprocess.run(["tc", "class", verb, "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", rate,
                    "ceil", rate], check=True)
    subprocess.run(["tc", "qdisc", "replace", "dev", "lo", "parent", "1:20", "handle", "20:", "tbf", "rate", rate,
                    "burst", "16kb", "latency", "400ms"], check=True)


def main():
    if os.environ.get("VQ_BOTTLENECK_NS") != "1":
        os.environ["VQ_BOTTLENECK_NS"] = "1"
        os.execvp("unshare", ["unshare", "-n", sys.executable] + sys.argv)
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    phases = [tuple(int(x) for x in p.split(":")) for p in os.environ.get("PHASES", "6000:12,1200:24,6000:14").split(",")]
    chunks = int(os.environ.get("CHUNKS", "25"))
    # Packets of a wire's size: the token bucket passes none larger than its burst.
    subprocess.run(["ip", "link", "set", "lo", "mtu", "1500", "up"], check=True)
    subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "10"], check=True)
    subprocess.run(["tc", "class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", "10gbit"],
                   check=True, stderr=subprocess.DEVNULL)
    shape(phases[0][0], True)
    subprocess.run(["tc", "filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match",
                    "ip", "sport", str(ORIGIN_PORT), "0xffff", "flowid", "1:20"], check=True)

    started = []
    try:
        origin = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/origin/origin.py"), "--port",
                                   str(ORIGIN_PORT), "--chunk-duration", "2", "--chunks", "30"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        started.append(origin)
        origin.stdout.readline()  # "PORT n" once the media is ready
        home = "/tmp/vqbottleneck-%d" % os.getpid()
        os.makedirs(home, exist_ok=True)
        proxy = subprocess.Popen([os.path.join(build, "bin/vqproxy"), "--port", str(PROXY_PORT)],
                                 env=dict(os.environ, HOME=home), stderr=subprocess.DEVNULL)
        started.append(proxy)
        for _ in range(100):
            try:
                get(PROXY_PORT, "/vqstatus")
                break
            except OSError:
                time.sleep(0.1)
        stream = "http://127.0.0.1:%d/vod/ch1.m3u8?bands=%s&chunk=1&end=%d" % (
            ORIGIN_PORT, ".".join(str(b) for b in BANDS), chunks)
        url = "http://127.0.0.1:%d/vqplay.m3u8?url=%s" % (PROXY_PORT, urllib.parse.quote(stream, safe=""))
        t0 = time.monotonic()
        player = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-i", url, "-map", "0:v:0", "-f",
                                   "null", "-"], stderr=subprocess.DEVNULL)
        started.append(player)

        link_at = []  # (t, kbit)
        ends, t = [], 0.0
        for kbit, seconds in phases:
            ends.append((t, kbit))
            t += seconds
        estimates, asked, seen = [], [], 0
        phase = 0
        while player.poll() is None and time.monotonic() - t0 < t + 30:
            now = time.monotonic() - t0
            while phase + 1 < len(ends) and now >= ends[phase + 1][0]:
                phase += 1
                shape(ends[phase][1], False)
            link_at.append((now, ends[phase][1]))
            try:
                status = json.loads(get(PROXY_PORT, "/vqstatus"))
                estimates.append((now, int(status["bandwidth"]["average"])))
                entries = json.loads(get(ORIGIN_PORT, "/_log?since=%d" % seen))
                seen += len(entries)
                for e in entries:
                    if e.get("kind") == "chunk":
                        asked.append((now, e["chunk"], int(e["params"]["bandwidth"])))
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.25)
    finally:
        for process in reversed(started):
            process.kill()
            process.wait()

    def at(series, when):
        value = None
        for t, v in series:
            if t > when:
                break
            value = v
        return value

    print("%7s %6s %10s %9s %9s %7s %9s" % ("t s", "chunk", "link kbit", "estimate", "rule", "asked", "carried"))
    follows = 0
    for when, chunk, band in asked:
        estimate = at(estimates, when - 0.01)
        link = at(link_at, when) or phases[0][0]
        rule = pick_below(estimate) if estimate is not None else None
        follows += rule == band
        print("%7.2f %6d %10d %9s %9s %7d %9d" % (when, chunk, link, estimate, rule, band, pick_below(link * 1000 // 1024)))
    print("choices that follow the rule over the estimate just before them: %d of %d" % (follows, len(asked)))
    # Each phase: the bands asked while it lasted and the estimates read before them.
    for kbit, start, end in [(k, s, s + d) for (s, k), (_, d) in zip(ends, phases)]:
        rows = [(at(estimates, when - 0.01), band) for when, _, band in asked if start <= when < end]
        seen_estimates = [e for e, _ in rows if e is not None]
        print("phase %d kbit/s (%g-%g s): bands %s; estimates %s" % (
            kbit, start, end, " ".join(str(b) for _, b in rows) or "-",
            "%d-%d" % (min(seen_estimates), max(seen_estimates)) if seen_estimates else "-"))


if __name__ == "__main__":
    main()
