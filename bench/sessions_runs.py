#!/usr/bin/env python3
"""Runs of bench/sessions.sh: drives vqbench_client over the three roads and prints the table.

Each round runs every road once, in an order rotated from round to round:
  direct  the chunks straight from the origin (nginx), one GET each
  hls     /vqplay.m3u8?url=... -> vqplaylist.m3u8 -> vqchunk.ts?num=0.. (a new HLS session each run)
  ts      /vqplay?url=... read to the last byte of the last chunk (a new transport-stream session each run)
Around every proxy run the proxy's CPU time (utime+stime of /proc/PID/stat) is read and its peak resident
memory is reset (/proc/PID/clear_refs = 5) and read (VmHWM), so both are charged to the road that ran.
Ratios to direct are taken per round (paired) and shown as median with their spread. One session's memory is
measured apart, on a fresh daemon per road. Then the idle measurements: wake-ups (context switches of every
thread) and CPU of a daemon over --idle-seconds each, fresh, after a relayed request, with the HLS player
paused, with the TS player paused and with a relay player paused (a 32 MiB body, the relay's buffers full);
then that relay player reading at playback speed (256 KiB every quarter second) for as long.
"""
import socket
import time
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


def wakeups(pid):
    """Context switches of every thread of a process: each is a wake-up of a thread."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_daemon(proxy_bin, work, name):
    """A fresh vqproxy on a free port; (process, "127.0.0.1:port")."""
    home = os.path.join(work, "home-" + name)
    os.makedirs(home, exist_ok=True)
    port = free_port()
    log = open(os.path.join(work, f"proxy-{name}.log"), "w")
    proc = subprocess.Popen([proxy_bin, "--port", str(port)], env=dict(os.environ, HOME=home), stderr=log)
    address = f"127.0.0.1:{port}"
    for _ in range(200):
        try:
            with urllib.request.urlopen(f"http://{address}/vqstatus", timeout=1):
                return proc, address
        except Exception:
            time.sleep(0.05)
    proc.terminate()
    sys.exit(f"sessions: a fresh vqproxy did not answer on {address}")


def stop_daemon(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


def raw_get(address, target, read_all=True, rcvbuf=0):
    """GET on a fresh connection; the socket and the bytes read (all of them, or the header block only)."""
    host, port = address.rsplit(":", 1)
    s = socket.socket()
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect((host, int(port)))
    s.sendall(f"GET {target} HTTP/1.0\r\nHost: {address}\r\n\r\n".encode())
    data = b""
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            break
        data += chunk
        if not read_all and b"\r\n\r\n" in data:
            break
    return s, data


def idle_phase(pid, seconds):
    """Wake-ups per second and CPU share of a process over `seconds`."""
    w0, c0, t0 = wakeups(pid), sched_seconds(pid), time.monotonic()
    time.sleep(seconds)
    w1, c1, t1 = wakeups(pid), sched_seconds(pid), time.monotonic()
    return (w1 - w0) / (t1 - t0), 100.0 * (c1 - c0) / (t1 - t0)


def paced_phase(pid, player, seconds, step=256 * 1024, period=0.25):
    """Wake-ups per second and CPU share of a process while player reads step bytes every period."""
    w0, c0, t0 = wakeups(pid), sched_seconds(pid), time.monotonic()
    while time.monotonic() - t0 < seconds:
        left = step
        while left > 0:
            got = player.recv(min(left, 1 << 16))
            if not got:
                break
            left -= len(got)
        time.sleep(period)
    w1, c1, t1 = wakeups(pid), sched_seconds(pid), time.monotonic()
    return (w1 - w0) / (t1 - t0), 100.0 * (c1 - c0) / (t1 - t0)


def idle_bench(a, stream, direct_path):
    """The idle states of one fresh daemon, each over a.idle_seconds, then the relay player at playback speed."""
    proc, address = start_daemon(a.proxy_bin, a.work, "idle")
    rows = []
    try:
        time.sleep(1)  # start-up settles
        rows.append(("fresh daemon", *idle_phase(proc.pid, a.idle_seconds)))
        raw_get(address, f"{direct_path}&chunk=1&vqproxy={a.origin}")[0].close()
        rows.append(("after a relayed request", *idle_phase(proc.pid, a.idle_seconds)))
        quoted = urllib.parse.quote(stream, safe="")
        for target in (f"/vqplay.m3u8?url={quoted}", "/vqplaylist.m3u8", "/vqchunk.ts?num=0"):
            raw_get(address, target)[0].close()
        time.sleep(1)  # the downloads ahead end
        rows.append(("HLS player paused", *idle_phase(proc.pid, a.idle_seconds)))
        player, _ = raw_get(address, f"/vqplay?url={quoted}", read_all=False, rcvbuf=65536)
        time.sleep(2)  # the session fills what the player's connection and its buffer take
        rows.append(("TS player paused", *idle_phase(proc.pid, a.idle_seconds)))
        player.close()
        player, _ = raw_get(address, f"/relay-body.bin?vqproxy={a.origin}", read_all=False, rcvbuf=65536)
        time.sleep(2)  # the relay fills its pipe and the player's connection
        # At most 20 s: the relay closes a request without progress after 30 s.
        rows.append(("relay player paused", *idle_phase(proc.pid, min(a.idle_seconds, 20))))
        rows.append(("relay player at 8 Mbit/s", *paced_phase(proc.pid, player, a.idle_seconds)))
        player.close()
    finally:
        stop_daemon(proc)
    return rows


def idle_connection_kib(a, count=400):
    """Resident memory a fresh daemon takes per connection that sent part of a request line and waits, KiB."""
    proc, address = start_daemon(a.proxy_bin, a.work, "connections")
    host, port = address.rsplit(":", 1)
    clients = []
    try:
        time.sleep(0.5)
        before = status_kib(proc.pid, "VmRSS")
        for _ in range(count):
            s = socket.socket()
            s.connect((host, int(port)))
            s.sendall(b"GET /vqstatus HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            clients.append(s)
        time.sleep(1)  # every connection read what it was sent
        with urllib.request.urlopen(f"http://{address}/vqstatus", timeout=5):
            pass
        return (status_kib(proc.pid, "VmRSS") - before) / count
    finally:
        for s in clients:
            s.close()
        stop_daemon(proc)


def one_session_peak(a, command):
    """Peak resident memory of a fresh daemon that served one run of a road, MiB."""
    proc, address = start_daemon(a.proxy_bin, a.work, "fresh")
    try:
        cmd = [address if part == a.proxy else part for part in command]
        out = subprocess.run(cmd, capture_output=True, text=True)
        if '"ok": true' not in out.stdout.replace('"ok":true', '"ok": true'):
            sys.exit(f"sessions: one-session run failed: {out.stdout!r} {out.stderr!r}")
        return status_kib(proc.pid, "VmHWM") / 1024
    finally:
        stop_daemon(proc)


def spread(values):
    """median [p10-p90] of a list."""
    ordered = sorted(values)
    def q(p):
        return ordered[min(len(ordered) - 1, int(round(p * (len(ordered) - 1))))]
    return f"{median(values):.2f} [{q(0.1):.2f}-{q(0.9):.2f}]"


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
    ap.add_argument("--proxy-bin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--idle-seconds", type=float, default=30)
    a = ap.parse_args()

    sizes = [os.path.getsize(os.path.realpath(os.path.join(a.media, f"{n}.ts"))) for n in range(1, a.chunks + 1)]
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

    # One session on a fresh daemon, per proxy road.
    fresh_peak = {road: one_session_peak(a, commands[road]) for road in ("hls", "ts")}

    # Figures per road; ratios paired with the same round's direct run.
    def run_rate(x):
        return x["bytes"] / (x["chunks"][-1][2] / 1e3) / MB

    def steady_rate(x):
        return sum(c[0] for c in x["chunks"][1:]) / ((x["chunks"][-1][2] - x["chunks"][0][2]) / 1e3) / MB

    rows = {}
    for road in roads:
        rs = results[road]
        first = [x["chunks"][0][2] for x in rs]
        total_bytes = sum(x["bytes"] for x in rs)
        rows[road] = {
            "first": median(first), "first_p90": p90(first),
            "run": median([run_rate(x) for x in rs]), "steady": median([steady_rate(x) for x in rs]),
            "run_ratio": [run_rate(x) / run_rate(d) for x, d in zip(rs, results["direct"])],
            "steady_ratio": [steady_rate(x) / steady_rate(d) for x, d in zip(rs, results["direct"])],
            "cpu_gb": sum(x["cpu"] for x in rs) / (total_bytes / 1e9),
            "sched_gb": sum(x["sched"] for x in rs) / (total_bytes / 1e9),
            "peak_mib": max(x["peak_kib"] for x in rs) / 1024,
        }

    idle = idle_bench(a, stream, direct_path) if a.idle_seconds > 0 else []
    idle_conn_kib = idle_connection_kib(a)

    status = {}
    try:
        with urllib.request.urlopen(f"http://{a.proxy}/vqstatus", timeout=5) as resp:
            status = json.load(resp)
    except Exception as e:  # the table is still worth printing
        status = {"errors": [{"code": f"unreadable: {e}"}]}
    with open(a.proxy_log, errors="replace") as f:
        log = f.read()

    chunk_mib = max(sizes) / MIB
    mem_limit = 3 * chunk_mib + 8
    d = rows["direct"]
    print()
    print(f"Sessions benchmark: {a.chunks} chunks per run ({min(sizes)/MB:.2f}-{max(sizes)/MB:.2f} MB each, "
          f"{sum(sizes)/MB:.0f} MB), {a.runs} rounds, medians; ratios paired per round: median [p10-p90]; "
          f"loopback, origin nginx (sendfile)")
    print(f"first chunk = first request of the road to the last byte of chunk 1; steady = chunks 2..{a.chunks} / "
          f"(last byte of 1 to last byte of {a.chunks}); run = all bytes / (first request to last byte)")
    print()
    head = (f"{'road':<20}{'first ms':>9}{'p90 ms':>8}{'p90 +':>7}{'steady MB/s':>12}{'steady/direct':>20}"
            f"{'run/direct':>20}{'CPU s/GB':>10}{'1 session MiB':>14}{'peak MiB':>10}")
    print(head)
    print("-" * len(head))
    names = {"direct": "direct from nginx", "hls": "HLS session", "ts": "TS session"}
    for road in roads:
        x = rows[road]
        proxy = road != "direct"
        late = f"{x['first_p90'] - d['first_p90']:+.1f}" if proxy else ""
        cpu = f"{x['cpu_gb']:.2f}" + ("" if proxy else "*")
        peak = f"{x['peak_mib']:.1f}" if proxy else ""
        fresh = f"{fresh_peak[road]:.1f}" if proxy else ""
        print(f"{names[road]:<20}{x['first']:>9.1f}{x['first_p90']:>8.1f}{late:>7}{x['steady']:>12.0f}"
              f"{spread(x['steady_ratio']) if proxy else '':>20}{spread(x['run_ratio']) if proxy else '':>20}"
              f"{cpu:>10}{fresh:>14}{peak:>10}")
    print()
    print(f"* CPU of the origin (nginx) per GB, for reference. Scheduler-clock cross-check (s/GB): "
          f"direct {rows['direct']['sched_gb']:.2f}, HLS {rows['hls']['sched_gb']:.2f}, TS {rows['ts']['sched_gb']:.2f}")
    print(f"1 session = VmHWM of a fresh daemon after one run; peak = VmHWM reset before every run of this "
          f"daemon, largest over the road's runs; idle daemon before the runs: {baseline_kib/1024:.1f} MiB")
    if idle:
        print()
        print(f"Idle daemon, {a.idle_seconds:.0f} s each:")
        print(f"{'state':<26}{'wake-ups/s':>12}{'CPU %':>8}")
        for name, rate, cpu_share in idle:
            print(f"{name:<26}{rate:>12.2f}{cpu_share:>8.3f}")
    print()
    print(f"Idle connections: {idle_conn_kib:.1f} KiB resident per connection waiting for the rest of its header "
          f"(400 at once, fresh daemon)")
    print()
    print("targets:")
    for road in ("hls", "ts"):
        x = rows[road]
        checks = [
            ("steady throughput >= 0.9 of direct", median(x["steady_ratio"]) >= 0.9,
             f"{median(x['steady_ratio']):.2f}"),
            ("first chunk p90 <= direct p90 + 3 ms", x["first_p90"] - d["first_p90"] <= 3,
             f"{x['first_p90'] - d['first_p90']:+.1f} ms"),
            (f"one session <= 3 chunks + 8 MiB ({mem_limit:.1f})", fresh_peak[road] <= mem_limit,
             f"{fresh_peak[road]:.1f} MiB"),
        ]
        for text, ok, value in checks:
            print(f"  {names[road]:<14}{text:<46}{value:>12}  {'met' if ok else 'MISSED'}")
    for name, rate, cpu_share in idle:
        if name == "relay player at 8 Mbit/s":
            continue  # not idle: the table shows it
        ok = rate <= 1.0 and cpu_share < 0.05
        print(f"  {'idle':<14}{(name + ': <= 1 wake-up/s, no CPU'):<46}{f'{rate:.2f}/s {cpu_share:.3f}%':>12}"
              f"  {'met' if ok else 'MISSED'}")
    print(f"  {'idle':<14}{'connection <= 8 KiB':<46}{f'{idle_conn_kib:.1f} KiB':>12}"
          f"  {'met' if idle_conn_kib <= 8 else 'MISSED'}")
    errors = status.get("errors", [])
    print()
    print(f"proxy: status errors {len(errors)}; log lines: \"Wait buffer\" {log.count('Wait buffer')}, "
          f"\"Switch bandwidth\" {log.count('Switch bandwidth')}, \"Exception\" {log.count('Exception')}, "
          f"\"Error\" {log.count('Error')}")


if __name__ == "__main__":
    main()
