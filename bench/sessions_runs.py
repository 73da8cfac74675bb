#!/usr/bin/env python3
"""Runs of bench/sessions.sh: drives vqbench_client over the three roads and prints the table.

Each round runs every road once, in an order rotated from round to round:
  direct  the chunks straight from the origin (nginx), one GET each
  hls     /vqplay.m3u8?url=... -> vqplaylist.m3u8 -> vqchunk.ts?num=0.. (a new HLS session each run)
  ts      /vqplay?url=... read to the last byte of the last chunk (a new transport-stream session each run)
Around every proxy run the proxy's CPU time (utime+stime of /proc/PID/stat) is read and its peak resident
memory is reset (/proc/PID/clear_refs = 5) and read (VmHWM), so both are charged to the road that ran.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import urllib.parse
import urllib.request

MB = 1e6
MIB = 1 << 20
CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def sched_seconds(pid):
    """On-CPU time of every live thread, in ns resolution (a cross-check of the tick-based figure)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def listener_is(pid, address):
    port = address.rsplit(":", 1)[1]
    out = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True, text=True).stdout
    return f"pid={pid}," in out


def median(values):
    return statistics.median(values) if values else float("nan")


def p90(values):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.9 * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--media", required=True)
    ap.add_argument("--chunks", type=int, default=20)
    ap.add_argument("--runs", type=int, default=25)
    ap.add_argument("--origin", required=True)
    ap.add_argument("--proxy", required=True)
    ap.add_argument("--proxy-pid", type=int, required=True)
    ap.add_argument("--nginx-pid", type=int, required=True)
    ap.add_argument("--proxy-log", required=True)
    a = ap.parse_args()

    sizes = [os.path.getsize(os.path.join(a.media, f"{n}.ts")) for n in range(1, a.chunks + 1)]
    band = 6000
    stream = f"http://{a.origin}/live/bench.m3u8?bands={band}&chunk=1&end={a.chunks}"
    direct_path = f"/live/bench.ts?bandwidth={band}"
    commands = {
        "direct": [a.client, "direct", a.origin, direct_path, "1", str(a.chunks)],
        "hls": [a.client, "hls", a.proxy, stream, str(a.chunks)],
        "ts": [a.client, "ts", a.proxy, stream, ",".join(map(str, sizes))],
    }
    roads = ["direct", "hls", "ts"]
    pid = a.proxy_pid

    def run(road, verify=False):
        if road != "direct" and not listener_is(pid, a.proxy):
            sys.exit(f"sessions: {a.proxy} is no longer served by vqproxy pid {pid}; stopping")
        cmd = commands[road] + (["--verify", a.media, "--first", "1"] if verify else [])
        watched = pid if road != "direct" else a.nginx_pid
        reset_peak(pid)
        cpu0, sched0 = cpu_seconds(watched), sched_seconds(watched)
        out = subprocess.run(cmd, capture_output=True, text=True)
        cpu1, sched1 = cpu_seconds(watched), sched_seconds(watched)
        try:
            result = json.loads(out.stdout.strip().splitlines()[-1])
        except (IndexError, json.JSONDecodeError):
            sys.exit(f"sessions: {road}: no result from the client ({out.stdout!r} {out.stderr!r})")
        if not result.get("ok"):
            sys.exit(f"sessions: {road} run failed: {result.get('error')}")
        result["cpu"] = cpu1 - cpu0
        result["sched"] = sched1 - sched0
        result["peak_kib"] = status_kib(pid, "VmHWM")
        return result

    baseline_kib = status_kib(pid, "VmRSS")
    # One verified run of every road first: the bytes are the chunk files' bytes. Not counted.
    for road in roads:
        run(road, verify=True)

    results = {road: [] for road in roads}
    for r in range(a.runs):
        order = roads[r % 3:] + roads[:r % 3]
        for road in order:
            results[road].append(run(road))

    # Figures per road.
    rows = {}
    for road in roads:
        rs = results[road]
        first = [x["chunks"][0][2] for x in rs]
        run_rate = [x["bytes"] / (x["chunks"][-1][2] / 1e3) / MB for x in rs]
        steady = [sum(c[0] for c in x["chunks"][1:]) / ((x["chunks"][-1][2] - x["chunks"][0][2]) / 1e3) / MB
                  for x in rs]
        total_bytes = sum(x["bytes"] for x in rs)
        rows[road] = {
            "first": median(first), "first_p90": p90(first), "run": median(run_rate), "steady": median(steady),
            "cpu_gb": sum(x["cpu"] for x in rs) / (total_bytes / 1e9),
            "sched_gb": sum(x["sched"] for x in rs) / (total_bytes / 1e9),
            "peak_mib": max(x["peak_kib"] for x in rs) / 1024,
        }

    status = {}
    try:
        with urllib.request.urlopen(f"http://{a.proxy}/vqstatus", timeout=5) as resp:
            status = json.load(resp)
    except Exception as e:  # the table is still worth printing
        status = {"errors": [{"code": f"unreadable: {e}"}]}
    with open(a.proxy_log, errors="replace") as f:
        log = f.read()

    chunk_mib = max(sizes) / MIB
    mem_limit = 3 * chunk_mib + 16
    d = rows["direct"]
    print()
    print(f"Sessions benchmark: {a.chunks} chunks per run ({min(sizes)/MB:.2f}-{max(sizes)/MB:.2f} MB each, "
          f"{sum(sizes)/MB:.1f} MB), {a.runs} runs per road, medians; loopback, origin nginx (sendfile)")
    print(f"first chunk = first request of the road to the last byte of chunk 1; run = all chunk bytes / "
          f"(first request to last byte); steady = chunks 2..{a.chunks} / (last byte of 1 to last byte of "
          f"{a.chunks})")
    print()
    head = (f"{'road':<22}{'first chunk ms':>15}{'p90 ms':>9}{'vs direct':>11}{'run MB/s':>10}{'steady MB/s':>13}"
            f"{'run/direct':>12}{'CPU s/GB':>10}{'peak RSS MiB':>14}")
    print(head)
    print("-" * len(head))
    names = {"direct": "direct from nginx", "hls": "HLS session (proxy)", "ts": "TS session (proxy)"}
    for road in roads:
        x = rows[road]
        late = "" if road == "direct" else f"{x['first'] - d['first']:+.1f}"
        ratio = "" if road == "direct" else f"{x['run'] / d['run']:.2f}"
        peak = "" if road == "direct" else f"{x['peak_mib']:.1f}"
        cpu = f"{x['cpu_gb']:.2f}" + ("*" if road == "direct" else "")
        print(f"{names[road]:<22}{x['first']:>15.1f}{x['first_p90']:>9.1f}{late:>11}{x['run']:>10.0f}"
              f"{x['steady']:>13.0f}{ratio:>12}{cpu:>10}{peak:>14}")
    print()
    print(f"* CPU of the origin (nginx) per GB, for reference; the proxy rows give the proxy's own CPU. "
          f"Scheduler-clock cross-check (s/GB): direct {rows['direct']['sched_gb']:.2f}, "
          f"HLS {rows['hls']['sched_gb']:.2f}, TS {rows['ts']['sched_gb']:.2f}")
    print(f"proxy resident memory idle before the runs: {baseline_kib/1024:.1f} MiB; "
          f"peak = VmHWM reset before every run, largest over the road's runs")
    print()
    print("targets:")
    for road in ("hls", "ts"):
        x = rows[road]
        checks = [
            ("throughput >= 0.8 of direct", x["run"] / d["run"] >= 0.8, f"{x['run'] / d['run']:.2f}"),
            ("first chunk <= direct + 150 ms", x["first"] - d["first"] <= 150, f"{x['first'] - d['first']:+.1f} ms"),
            (f"peak memory <= 3 chunks + 16 MiB ({mem_limit:.1f} MiB)", x["peak_mib"] <= mem_limit,
             f"{x['peak_mib']:.1f} MiB"),
        ]
        for text, ok, value in checks:
            print(f"  {names[road]:<22}{text:<46}{value:>12}  {'met' if ok else 'MISSED'}")
    errors = status.get("errors", [])
    print()
    print(f"proxy: status errors {len(errors)}; log lines: \"Wait buffer\" {log.count('Wait buffer')}, "
          f"\"Switch bandwidth\" {log.count('Switch bandwidth')}, \"Exception\" {log.count('Exception')}, "
          f"\"Error\" {log.count('Error')}")


if __name__ == "__main__":
    main()
