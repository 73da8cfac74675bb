#!/usr/bin/env python3
"""Test origin: a stand-in for the operator's stream service, for end-to-end tests.

Python 3 standard library only; AES-128-CBC is done with the `openssl` command line tool, the media is made
once with `ffmpeg` and cached on disk.

Start:  python3 origin.py [options]     prints "PORT <n>" on stdout once it serves (media ready).

Endpoints (every path is free: "live/ch1" below stands for any stream path):

  GET /live/ch1.ts?bandwidth=B&chunk=N[&enc=aes][&...]     chunk service
        200, Content-Type "video/MP2T", Content-Length, Content-Disposition
        'attachment; filename="<number>.ts"' (or unquoted, see "disposition").
        bandwidth (kbit/s) picks the nearest media variant (ties go to the lower one; with exact_bandwidth=1 an
        unknown value is answered 404).  A missing or non-numeric "bandwidth" or "chunk" is answered 400.
        The first value of a repeated key counts.  Other keys (shift, token, user, rand, the stream's own) are
        accepted and only logged.
        chunk=0 asks for the live chunk: the reply carries the current live number
            live = live_base + floor((now - live_clock_start) / chunk_duration)
        Chunk number n (live or asked for) is media chunk  (n - live_base) mod M  of the variant, M = media
        chunk count (so with --live-base 1, chunk n is media chunk n - 1).  Media chunk i holds frames
        i*F .. i*F+F-1 (F = fps * chunk_duration, 250 by default), and chunk i of every variant holds the same
        frames.  Chunk n is served with its timestamps moved to  n * chunk_duration  (plus the muxer's constant
        start offset), as an operator's service has them: any run of consecutive numbers plays on without a
        timestamp jump, across the media's repeat too, and the chunks before the live chunk continue into it.
        timestamps=repeat (setting) serves the media's own timestamps instead (i * chunk_duration): where the
        index wraps from M-1 to 0 they jump back by M * chunk_duration, as at an encoder's restart.
        live_edge=1 (setting, on by default): a live chunk number past the live number is not there yet and is
        answered 404, as a live chunk service answers it.  A programme's chunk (the request carries the
        programme's "end") is asked for by a number of its own and is always there; live_edge=0 serves any
        number (--no-live-edge).
        enc=aes (any value beginning with "aes"): the body is AES-128-CBC (PKCS#7) with the origin's key and the
        IV = n as a 16-byte big-endian number (the HLS rule for a playlist without IV).

  GET /live/ch1.m3u8                   master playlist: one variant per bandwidth,
                                       URI "ch1.m3u8?bandwidth=B" plus the request's other keys
  GET /live/ch1.m3u8?bandwidth=B       media playlist (the "key playlist"): #EXT-X-MEDIA-SEQUENCE = first number,
                                       "#EXT-X-KEY:METHOD=AES-128,URI=..." when enc=aes is asked for, entries
                                       "ch1.ts?bandwidth=B&chunk=n" plus the request's other keys.
                                       VOD by default: numbers chunk..end when both are given, else
                                       live_base .. live_base+M-1, then #EXT-X-ENDLIST.
                                       With live=1: a window of 3 numbers ending at the live number, no ENDLIST.
  GET /live/ch1.key                    the key bytes (16 by default)

  GET|POST /_control?QUERY             change faults and settings at run time; answers the state as JSON
  GET /_log[?since=S][&clear]          JSON list of the requests received (control and log requests excluded),
                                       from entry S on; "clear" empties the log after answering. Entries are
                                       numbered from 0 ("seq") again whenever the log is emptied.

Control query (also accepted by --control/--fault at start-up; a POST body in form encoding counts as query):
  actions    clear            drop every fault rule, release stalled replies
             reset            clear, empty the log, restore the start-up settings (command line included;
                              rules given at start-up are dropped like the others)
             clear_log        empty the log
  settings   disposition=quoted|unquoted   key=HEX (any length)   key_uri=absolute|relative|rooted
             live_base=N (also restarts the live clock: live number N now)   exact_bandwidth=0|1   live_edge=0|1
             timestamps=continuous|repeat (see the chunk service)
             cookie=TEXT (a "Set-Cookie" on every reply; empty: none)     verbose=0|1
  fault rule (any of the effect keys below makes one rule out of the whole query; rules are tried in the
             order they were added, the first that matches is applied alone)
    effects  status=CODE        reply CODE with a small HTML body; a 2xx code other than 200 sends the normal
                                body under that status line
             fail=N             shorthand for status=503 (unless status is given) and each=N
             redirect=HOST:PORT 302 with Location http://HOST:PORT + the same path and query
             location=URL       302 with exactly this Location (with status=302 and no location: no Location)
             no_length          no Content-Length (the connection is closed after the body)
             no_disposition     no Content-Disposition
             rename=N           Content-Disposition names N instead of the real number
             short[=B]          Content-Length as usual, send only B body bytes (default half), then close (FIN)
             drop[=B]           send B body bytes (default half), then reset the connection (RST)
             stall[=B]          send the headers and B body bytes (default half; -1 or "head": nothing at all),
                                then hang until "clear"/"reset" or for hang=S seconds, then close
             long=B             B extra bytes (null TS packets) after the announced length, then close
             rate=BPS           throttle the body to BPS bytes per second
    match    on=chunk|playlist|key|any   (default chunk)
             chunks=LIST        requested chunk values: "3", "3,5", "10-12", mixed (default: every chunk);
                                matched on the value asked for, so chunks=0 matches live-start requests
             times=T            the rule fires T times in all, then passes
             each=E             the rule fires for the first E requests of each chunk value, then passes
             hang=S             stall length in seconds (default: until released)

Log entry: {"seq", "time" (s since start), "method", "path", "query", "params" {key: first value},
            "headers" {name: value}, "header_list" [[name, value], ...], "kind" (chunk|playlist|key|other),
            "chunk" (asked, or null), "number" (served chunk number, or null), "status" (sent, null until sent),
            "rule" (id of the fault rule applied, or null), "peer" (the client's address:port: one per connection)}
"""

import argparse
import fcntl
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

MEDIA_FORMAT_VERSION = 1
NULL_TS_PACKET = b"\x47\x1f\xff\x10" + b"\xff" * 184

EFFECT_KEYS = {"status", "fail", "redirect", "location", "no_length", "no_disposition", "rename", "short",
               "drop", "stall", "long", "rate"}
MATCH_KEYS = {"on", "chunks", "times", "each", "hang"}
SETTING_KEYS = {"disposition", "key", "key_uri", "live_base", "exact_bandwidth", "cookie", "verbose", "live_edge",
                "timestamps"}
ACTION_KEYS = {"clear", "reset", "clear_log"}


def eprint(*args):
    print("origin:", *args, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------------------------
# Media

def media_params(args):
    width, height = (int(v) for v in args.size.lower().split("x"))
    return {
        "version": MEDIA_FORMAT_VERSION,
        "bandwidths": sorted(set(args.bandwidths)),
        "chunks": args.chunks,
        "chunk_duration": args.chunk_duration,
        "fps": args.fps,
        "width": width,
        "height": height,
    }


def media_folder(args, params):
    digest = hashlib.sha1(json.dumps(params, sort_keys=True).encode()).hexdigest()[:12]
    if args.media_dir:
        return os.path.abspath(args.media_dir)
    parent = os.environ.get("VQ_MEDIA_DIR") or tempfile.gettempdir()
    return os.path.join(os.path.abspath(parent), "vq-test-media-" + digest)


def ffmpeg_command(params, out):
    dur = params["chunk_duration"]
    fps = params["fps"]
    gop = dur * fps
    total = params["chunks"] * dur
    bws = params["bandwidths"]
    labels = "".join("[v%d]" % i for i in range(len(bws)))
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
           "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d:duration=%d" % (params["width"], params["height"],
                                                                              fps, total),
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % total,
           "-filter_complex", "[0:v]format=yuv420p,split=%d%s" % (len(bws), labels)]
    for i, bw in enumerate(bws):
        cmd += ["-map", "[v%d]" % i, "-map", "1:a",
                "-c:v", "libx264", "-preset", "ultrafast",
                "-g", str(gop), "-keyint_min", str(gop), "-sc_threshold", "0", "-forced-idr", "1",
                "-force_key_frames", "expr:gte(t,n_forced*%d)" % dur,
                "-b:v", "%dk" % bw, "-maxrate", "%dk" % bw, "-bufsize", "%dk" % bw,
                "-c:a", "aac", "-b:a", "64k",
                "-f", "segment", "-segment_time", str(dur), "-segment_format", "mpegts",
                "-reset_timestamps", "0", os.path.join(out, "v%d" % bw, "%05d.ts")]
    return cmd


def make_media(params, folder):
    """Makes the media into `folder` unless it is there already; safe against parallel callers."""
    manifest = os.path.join(folder, "manifest.json")
    if os.path.exists(manifest):
        return
    parent = os.path.dirname(folder)
    os.makedirs(parent, exist_ok=True)
    with open(folder + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(manifest):
            return
        prefix = ".tmp-" + os.path.basename(folder) + "-"
        for stale in os.listdir(parent):  # left by a run that died while it made the media
            if stale.startswith(prefix):
                shutil.rmtree(os.path.join(parent, stale), ignore_errors=True)
        started = time.monotonic()
        tmp = tempfile.mkdtemp(prefix=prefix, dir=parent)
        try:
            os.chmod(tmp, 0o755)
            for bw in params["bandwidths"]:
                os.mkdir(os.path.join(tmp, "v%d" % bw))
            subprocess.run(ffmpeg_command(params, tmp), check=True)
            for bw in params["bandwidths"]:
                vdir = os.path.join(tmp, "v%d" % bw)
                files = sorted(os.listdir(vdir))
                if len(files) < params["chunks"]:
                    raise RuntimeError("ffmpeg made %d chunks for %d kbit/s, %d wanted"
                                       % (len(files), bw, params["chunks"]))
                for extra in files[params["chunks"]:]:
                    os.remove(os.path.join(vdir, extra))
            with open(os.path.join(tmp, "manifest.json"), "w") as f:
                json.dump(params, f, indent=4, sort_keys=True)
            try:
                os.rename(tmp, folder)
            except OSError:
                if not os.path.exists(manifest):
                    raise
            eprint("media made in %.1f s: %s" % (time.monotonic() - started, folder))
        finally:
            if os.path.exists(tmp):
                shutil.rmtree(tmp, ignore_errors=True)


class Media:
    def __init__(self, params, folder):
        self.params = params
        self.folder = folder
        self.bandwidths = params["bandwidths"]
        self.count = params["chunks"]
        self.chunks = {}
        for bw in self.bandwidths:
            vdir = os.path.join(folder, "v%d" % bw)
            names = sorted(os.listdir(vdir))[:self.count]
            data = []
            for name in names:
                with open(os.path.join(vdir, name), "rb") as f:
                    data.append(f.read())
            if len(data) != self.count:
                raise RuntimeError("media folder %s is incomplete" % vdir)
            self.chunks[bw] = data

    def variant(self, bandwidth, exact):
        if exact:
            return bandwidth if bandwidth in self.chunks else None
        return min(self.bandwidths, key=lambda bw: (abs(bw - bandwidth), bw))


# ---------------------------------------------------------------------------------------------------------------
# Timestamps

TS_PACKET = 188
PTS_MODULO = 1 << 33  # 90 kHz timestamps and the PCR's base are 33-bit counters


def read_timestamp(b, i):
    return ((b[i] >> 1) & 7) << 30 | b[i + 1] << 22 | (b[i + 2] >> 1) << 15 | b[i + 3] << 7 | b[i + 4] >> 1


def write_timestamp(b, i, value):
    b[i] = (b[i] & 0xF0) | ((value >> 29) & 0x0E) | 1
    b[i + 1] = (value >> 22) & 0xFF
    b[i + 2] = ((value >> 14) & 0xFE) | 1
    b[i + 3] = (value >> 7) & 0xFF
    b[i + 4] = ((value << 1) & 0xFE) | 1


def shift_pcr(b, i, ticks):
    base = b[i] << 25 | b[i + 1] << 17 | b[i + 2] << 9 | b[i + 3] << 1 | b[i + 4] >> 7
    base = (base + ticks) % PTS_MODULO
    b[i] = (base >> 25) & 0xFF
    b[i + 1] = (base >> 17) & 0xFF
    b[i + 2] = (base >> 9) & 0xFF
    b[i + 3] = (base >> 1) & 0xFF
    b[i + 4] = (b[i + 4] & 0x7F) | ((base & 1) << 7)


def shift_timestamps(data, ticks):
    """The MPEG-TS `data` with every PCR, PTS and DTS moved by `ticks` (90 kHz), modulo 2^33."""
    b = bytearray(data)
    ticks %= PTS_MODULO
    if ticks == 0:
        return bytes(b)
    for p in range(0, len(b) - TS_PACKET + 1, TS_PACKET):
        if b[p] != 0x47:
            continue
        payload = p + 4
        if b[p + 3] & 0x20:  # adaptation field
            length = b[p + 4]
            if length > 0 and b[p + 5] & 0x10 and length >= 7:  # PCR
                shift_pcr(b, p + 6, ticks)
            payload = p + 5 + length
        pid = (b[p + 1] & 0x1F) << 8 | b[p + 2]
        if not (b[p + 1] & 0x40) or pid == 0 or payload + 14 > p + TS_PACKET:
            continue
        if b[payload] != 0 or b[payload + 1] != 0 or b[payload + 2] != 1 or b[payload + 3] < 0xBD:
            continue  # not the start of a PES packet with a header (a table, padding)
        flags = b[payload + 7] >> 6
        if flags & 2:
            write_timestamp(b, payload + 9, (read_timestamp(b, payload + 9) + ticks) % PTS_MODULO)
        if flags == 3 and payload + 19 <= p + TS_PACKET:
            write_timestamp(b, payload + 14, (read_timestamp(b, payload + 14) + ticks) % PTS_MODULO)
    return bytes(b)


class BodyCache:
    """Made chunk bodies (moved timestamps, encryption) by what made them: chunks are retried and asked again."""

    def __init__(self, limit=48):
        self.limit = limit
        self.lock = threading.Lock()
        self.items = {}

    def get(self, ident, make):
        with self.lock:
            hit = self.items.get(ident)
        if hit is not None:
            return hit
        body = make()
        with self.lock:
            if len(self.items) >= self.limit:
                self.items.pop(next(iter(self.items)))
            self.items[ident] = body
        return body


# ---------------------------------------------------------------------------------------------------------------
# AES

def aes_encrypt(key, number, plain):
    iv = number.to_bytes(16, "big")
    done = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                          input=plain, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise RuntimeError("openssl enc failed: " + done.stderr.decode(errors="replace"))
    return done.stdout


# ---------------------------------------------------------------------------------------------------------------
# Control: settings and fault rules

class ControlError(ValueError):
    pass


def parse_int(text, what, minimum=None):
    try:
        value = int(text, 10)
    except (TypeError, ValueError):
        raise ControlError("%s: not a whole number: %r" % (what, text))
    if minimum is not None and value < minimum:
        raise ControlError("%s: below %d: %r" % (what, minimum, text))
    return value


def parse_chunk_list(text):
    if text is None or text == "" or text == "all":
        return None
    ranges = []
    for piece in text.split(","):
        if "-" in piece:
            lo, hi = piece.split("-", 1)
            ranges.append((parse_int(lo, "chunks", 0), parse_int(hi, "chunks", 0)))
        else:
            n = parse_int(piece, "chunks", 0)
            ranges.append((n, n))
    return ranges


class Rule:
    def __init__(self, ident, params):
        self.id = ident
        self.text = urllib.parse.urlencode(params)
        self.effects = {}
        for key in EFFECT_KEYS:
            if key in params:
                self.effects[key] = params[key]
        self.on = params.get("on", "chunk")
        if self.on not in ("chunk", "playlist", "key", "any"):
            raise ControlError("on: chunk, playlist, key or any, not %r" % self.on)
        self.chunks = parse_chunk_list(params.get("chunks"))
        self.times = parse_int(params["times"], "times", 0) if "times" in params else None
        self.each = parse_int(params["each"], "each", 0) if "each" in params else None
        self.hang = float(params["hang"]) if params.get("hang") else None
        if "fail" in self.effects:
            self.each = parse_int(self.effects.pop("fail"), "fail", 0)
            self.effects.setdefault("status", "503")
        if "status" in self.effects:
            self.status = parse_int(self.effects["status"], "status", 100)
            if self.status > 999:
                raise ControlError("status: %r" % self.effects["status"])
        else:
            self.status = None
        for key in ("rename", "long", "rate"):
            if key in self.effects:
                parse_int(self.effects[key], key, 1 if key == "rate" else 0)
        for key in ("short", "drop"):
            if self.effects.get(key):
                parse_int(self.effects[key], key, 0)
        stall = self.effects.get("stall")
        if stall and stall != "head":
            parse_int(stall, "stall", -1)
        self.used = 0
        self.counts = {}

    def matches(self, kind, chunk_value, path):
        """Counts the request and says whether this rule applies to it (call under the state lock)."""
        if self.on != "any" and self.on != kind:
            return False
        if self.chunks is not None:
            if chunk_value is None or not any(lo <= chunk_value <= hi for lo, hi in self.chunks):
                return False
        if self.each is not None:
            key = chunk_value if chunk_value is not None else path
            seen = self.counts.get(key, 0) + 1
            self.counts[key] = seen
            if seen > self.each:
                return False
        if self.times is not None:
            if self.used >= self.times:
                return False
        self.used += 1
        return True

    def describe(self):
        return {"id": self.id, "rule": self.text, "used": self.used}


class State:
    def __init__(self, args, media):
        self.lock = threading.Lock()
        self.media = media
        self.started = time.monotonic()
        self.port = 0
        self.defaults = {
            "disposition": args.disposition,
            "key": bytes.fromhex(args.key),
            "key_uri": args.key_uri,
            "live_base": args.live_base,
            "exact_bandwidth": args.exact_bandwidth,
            "live_edge": args.live_edge,
            "timestamps": args.timestamps,
            "cookie": "",
            "verbose": args.verbose,
        }
        self.settings = dict(self.defaults)
        self.live_clock = time.monotonic()
        self.rules = []
        self.next_rule = 1
        self.log = []
        self.next_seq = 0
        self.release = threading.Event()
        self.bodies = BodyCache()

    # Live position -------------------------------------------------------------------------------------------
    def live_number(self):
        with self.lock:
            elapsed = time.monotonic() - self.live_clock
            return self.settings["live_base"] + int(elapsed // self.media.params["chunk_duration"])

    def media_index(self, number):
        with self.lock:
            base = self.settings["live_base"]
        return (number - base) % self.media.count

    # Control -------------------------------------------------------------------------------------------------
    def apply(self, params):
        unknown = set(params) - EFFECT_KEYS - MATCH_KEYS - SETTING_KEYS - ACTION_KEYS
        if unknown:
            raise ControlError("unknown keys: " + ", ".join(sorted(unknown)))
        rule = None
        if EFFECT_KEYS & set(params):
            rule = Rule(0, {k: v for k, v in params.items() if k in EFFECT_KEYS or k in MATCH_KEYS})
        elif MATCH_KEYS & set(params):
            raise ControlError("match keys without an effect key")
        settings = self._parse_settings(params)
        with self.lock:
            if "reset" in params:
                self._release_locked()
                self.rules = []
                self.log = []
                self.next_seq = 0
                self.settings = dict(self.defaults)
                self.live_clock = time.monotonic()
            if "clear" in params:
                self._release_locked()
                self.rules = []
            if "clear_log" in params:
                self.log = []
                self.next_seq = 0
            if "live_base" in settings:
                self.live_clock = time.monotonic()
            self.settings.update(settings)
            if rule is not None:
                rule.id = self.next_rule
                self.next_rule += 1
                self.rules.append(rule)
        return self.describe()

    @staticmethod
    def _parse_settings(params):
        out = {}
        if "disposition" in params:
            if params["disposition"] not in ("quoted", "unquoted"):
                raise ControlError("disposition: quoted or unquoted")
            out["disposition"] = params["disposition"]
        if "key" in params:
            try:
                out["key"] = bytes.fromhex(params["key"])
            except ValueError:
                raise ControlError("key: hex digits")
        if "key_uri" in params:
            if params["key_uri"] not in ("absolute", "relative", "rooted"):
                raise ControlError("key_uri: absolute, relative or rooted")
            out["key_uri"] = params["key_uri"]
        if "live_base" in params:
            out["live_base"] = parse_int(params["live_base"], "live_base", 1)
        for flag in ("exact_bandwidth", "verbose", "live_edge"):
            if flag in params:
                out[flag] = params[flag] not in ("", "0", "false", "no")
        if "timestamps" in params:
            if params["timestamps"] not in ("continuous", "repeat"):
                raise ControlError("timestamps: continuous or repeat")
            out["timestamps"] = params["timestamps"]
        if "cookie" in params:
            out["cookie"] = params["cookie"]
        return out

    def _release_locked(self):
        old = self.release
        self.release = threading.Event()
        old.set()

    def describe(self):
        with self.lock:
            settings = dict(self.settings)
            settings["key"] = settings["key"].hex()
            rules = [r.describe() for r in self.rules]
            elapsed = time.monotonic() - self.live_clock
            live = self.settings["live_base"] + int(elapsed // self.media.params["chunk_duration"])
        return {
            "port": self.port,
            "settings": settings,
            "rules": rules,
            "live": live,
            "media": {
                "folder": self.media.folder,
                "bandwidths": self.media.bandwidths,
                "chunks": self.media.count,
                "chunk_duration": self.media.params["chunk_duration"],
                "fps": self.media.params["fps"],
                "frames_per_chunk": self.media.params["fps"] * self.media.params["chunk_duration"],
            },
        }

    def find_rule(self, kind, chunk_value, path):
        with self.lock:
            for rule in self.rules:
                if rule.matches(kind, chunk_value, path):
                    return rule
        return None

    # Log -----------------------------------------------------------------------------------------------------
    def add_log(self, entry):
        with self.lock:
            entry["seq"] = self.next_seq
            self.next_seq += 1
            entry["time"] = round(time.monotonic() - self.started, 6)
            self.log.append(entry)

    def log_json(self, since, clear):
        with self.lock:
            out = json.dumps([e for e in self.log if e["seq"] >= since], indent=4)
            if clear:
                self.log = []
                self.next_seq = 0
        return out


# ---------------------------------------------------------------------------------------------------------------
# HTTP

def first_values(query):
    out = {}
    for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True):
        out.setdefault(k, v)
    return out


def stock_body(code):
    reason = http.server.BaseHTTPRequestHandler.responses.get(code, ("Error",))[0]
    return ("<html><head><title>%s</title></head><body><h1>%d %s</h1></body></html>"
            % (reason, code, reason)).encode()


class Stalled(Exception):
    pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "vq-test-origin/1"
    timeout = 120

    def log_message(self, fmt, *args):
        if self.server.state.settings["verbose"]:
            eprint("%s %s" % (self.address_string(), fmt % args))

    # Entry points --------------------------------------------------------------------------------------------
    def do_GET(self):
        self.entry = None
        try:
            self.route(b"")
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, socket.timeout, Stalled):
            self.close_connection = True

    def do_POST(self):
        self.entry = None
        try:
            length = int(self.headers.get("Content-Length") or 0)
            self.route(self.rfile.read(length) if length > 0 else b"")
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, socket.timeout, Stalled):
            self.close_connection = True

    def route(self, body):
        state = self.server.state
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        query = parts.query
        if path == "/_control":
            self.control(query + ("&" if query and body else "") + body.decode("utf-8", "replace"))
            return
        if path == "/_log":
            params = first_values(query)
            since_text = params.get("since", "")
            since = int(since_text) if since_text.isdigit() else 0
            self.reply_plain(200, "application/json", state.log_json(since, "clear" in params).encode())
            return
        params = first_values(query)
        if path.endswith(".ts"):
            kind = "chunk"
        elif path.endswith(".m3u8"):
            kind = "playlist"
        elif path.endswith(".key"):
            kind = "key"
        else:
            kind = "other"
        chunk_value = None
        if kind == "chunk" and params.get("chunk", "").isdigit():
            chunk_value = int(params["chunk"])
        self.entry = {
            "method": self.command, "path": path, "query": query, "params": params,
            "headers": {k: v for k, v in self.headers.items()},
            "header_list": [[k, v] for k, v in self.headers.items()],
            "kind": kind, "chunk": chunk_value, "number": None, "status": None, "rule": None,
            "peer": "%s:%d" % self.client_address[:2],
        }
        # The rule and the stall release are taken before the request shows in the log: a test that sees it
        # there and then clears the faults always frees it.
        with state.lock:
            self.release = state.release
        rule = state.find_rule(kind, chunk_value, path) if kind != "other" else None
        if rule is not None:
            self.entry["rule"] = rule.id
        state.add_log(self.entry)
        stem = path[:-len(".ts")] if kind == "chunk" else path.rsplit(".", 1)[0]
        if kind == "chunk":
            self.chunk(stem, params, chunk_value, rule)
        elif kind == "playlist":
            self.playlist(stem, params, rule)
        elif kind == "key":
            with state.lock:
                key = state.settings["key"]
            self.send_body(200, [("Content-Type", "application/octet-stream")], key, rule)
        else:
            self.send_body(404, [("Content-Type", "text/html")], stock_body(404), None)

    # Control -------------------------------------------------------------------------------------------------
    def control(self, query):
        params = {}
        for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True):
            params[k] = v
        try:
            described = self.server.state.apply(params)
        except (ControlError, ValueError) as e:
            self.reply_plain(400, "application/json", json.dumps({"error": str(e)}, indent=4).encode())
            return
        self.reply_plain(200, "application/json", json.dumps(described, indent=4).encode())

    def reply_plain(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        self.wfile.write(body)

    # Streams -------------------------------------------------------------------------------------------------
    def chunk(self, stem, params, chunk_value, rule):
        state = self.server.state
        media = state.media
        bw_text = params.get("bandwidth", "")
        if chunk_value is None or not bw_text.isdigit():
            self.send_body(400, [("Content-Type", "text/html")], stock_body(400), rule)
            return
        with state.lock:
            exact = state.settings["exact_bandwidth"]
            key = state.settings["key"]
            quoted = state.settings["disposition"] == "quoted"
            continuous = state.settings["timestamps"] == "continuous"
        variant = media.variant(int(bw_text), exact)
        if variant is None:
            self.send_body(404, [("Content-Type", "text/html")], stock_body(404), rule)
            return
        number = chunk_value if chunk_value != 0 else state.live_number()
        with state.lock:
            live_edge = state.settings["live_edge"]
        programme = "end" in params
        if live_edge and not programme and number > state.live_number():
            self.send_body(404, [("Content-Type", "text/html")], stock_body(404), rule)
            return
        index = state.media_index(number)
        body = media.chunks[variant][index]
        ticks = (number - index) * media.params["chunk_duration"] * 90000 if continuous else 0
        if ticks:
            plain = body
            body = state.bodies.get((variant, index, ticks), lambda: shift_timestamps(plain, ticks))
        if params.get("enc", "").startswith("aes"):
            plain = body
            body = state.bodies.get((variant, index, ticks, number, key), lambda: aes_encrypt(key, number, plain))
        self.entry["number"] = number
        shown = number
        if rule is not None and "rename" in rule.effects:
            shown = int(rule.effects["rename"])
        name = ('"%d.ts"' if quoted else "%d.ts") % shown
        headers = [("Content-Type", "video/MP2T"), ("Content-Disposition", "attachment; filename=" + name)]
        self.send_body(200, headers, body, rule)

    def playlist(self, stem, params, rule):
        state = self.server.state
        media = state.media
        dur = media.params["chunk_duration"]
        name = stem.rsplit("/", 1)[-1]
        lines = ["#EXTM3U", "#EXT-X-VERSION:3"]
        bw_text = params.get("bandwidth", "")
        if bw_text == "":
            rest = [(k, v) for k, v in params.items() if k not in ("bandwidth", "bands")]
            for bw in media.bandwidths:
                query = urllib.parse.urlencode([("bandwidth", str(bw))] + rest)
                lines.append("#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=%d,RESOLUTION=%dx%d"
                             % (bw * 1000, media.params["width"], media.params["height"]))
                lines.append("%s.m3u8?%s" % (name, query))
        else:
            if not bw_text.isdigit():
                self.send_body(400, [("Content-Type", "text/html")], stock_body(400), rule)
                return
            with state.lock:
                base = state.settings["live_base"]
                key_uri = state.settings["key_uri"]
            live = params.get("live", "") not in ("", "0")
            first_text, end_text = params.get("chunk", ""), params.get("end", "")
            if live:
                last = state.live_number()
                first = max(1, last - 2)
            elif first_text.isdigit() and end_text.isdigit() and int(first_text) and int(end_text) >= int(first_text):
                first, last = int(first_text), min(int(end_text), int(first_text) + 100000)
            else:
                first, last = base, base + media.count - 1
            enc = params.get("enc", "").startswith("aes")
            skip = {"bandwidth", "bands", "chunk", "end", "live", "enc"}
            rest = [(k, v) for k, v in params.items() if k not in skip]
            lines.append("#EXT-X-TARGETDURATION:%d" % dur)
            lines.append("#EXT-X-MEDIA-SEQUENCE:%d" % first)
            if enc:
                if key_uri == "absolute":
                    uri = "http://127.0.0.1:%d%s.key" % (state.port, stem)
                elif key_uri == "rooted":
                    uri = "%s.key" % stem
                else:
                    uri = "%s.key" % name
                lines.append('#EXT-X-KEY:METHOD=AES-128,URI="%s"' % uri)
            for n in range(first, last + 1):
                # A programme's chunks carry its end: they are there whatever the live number.
                query = [("bandwidth", bw_text), ("chunk", str(n))] + ([] if live else [("end", str(last))]) + \
                    rest + ([("enc", "aes")] if enc else [])
                lines.append("#EXTINF:%d.000," % dur)
                lines.append("%s.ts?%s" % (name, urllib.parse.urlencode(query)))
            if not live:
                lines.append("#EXT-X-ENDLIST")
        body = ("\n".join(lines) + "\n").encode()
        self.send_body(200, [("Content-Type", "application/vnd.apple.mpegurl")], body, rule)

    # Reply writer with fault effects -------------------------------------------------------------------------
    def send_body(self, status, headers, body, rule):
        state = self.server.state
        effects = rule.effects if rule is not None else {}
        with state.lock:
            cookie = state.settings["cookie"]
        release = self.release
        hang = rule.hang if rule is not None else None

        stall = effects.get("stall")
        if stall in ("-1", "head"):
            self.hang(release, hang)

        if rule is not None and rule.status is not None:
            if 200 <= rule.status < 300 and status == 200:
                status = rule.status
            else:
                status = rule.status
                headers = [("Content-Type", "text/html")]
                body = b"" if status == 302 else stock_body(status)
        if "redirect" in effects or "location" in effects:
            status = 302
            target = effects.get("location") or "http://%s%s" % (effects["redirect"], self.path)
            headers = [("Location", target)]
            body = b""

        length = len(body)
        cut = None  # body bytes to send before the fault ends the reply
        for key in ("short", "drop", "stall"):
            if key in effects and effects[key] not in ("-1", "head"):
                cut = int(effects[key]) if effects[key] else length // 2
                cut = min(cut, length)
        extra = NULL_TS_PACKET * (int(effects["long"]) // 188 + 1) if "long" in effects else b""
        extra = extra[:int(effects["long"])] if extra else b""
        closing = bool(cut is not None or extra or "no_length" in effects or "drop" in effects
                       or self.close_connection_requested())

        self.send_response(status)
        for name, value in headers:
            if name == "Content-Disposition" and "no_disposition" in effects:
                continue
            self.send_header(name, value)
        if "no_length" not in effects:
            self.send_header("Content-Length", str(length))
        if cookie:
            self.send_header("Set-Cookie", cookie)
        if closing:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.entry is not None:
            self.entry["status"] = status

        payload = body if cut is None else body[:cut]
        self.write_paced(payload + (extra if cut is None else b""), effects.get("rate"))
        if "drop" in effects:
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            raise Stalled()
        if "stall" in effects:
            self.hang(release, hang)
        if closing:
            self.close_connection = True

    def close_connection_requested(self):
        return self.headers.get("Connection", "").lower() == "close" or self.request_version == "HTTP/1.0"

    def hang(self, release, seconds):
        release.wait(seconds)
        self.close_connection = True
        raise Stalled()

    def write_paced(self, data, rate_text):
        if not rate_text:
            self.wfile.write(data)
            return
        rate = int(rate_text)
        step = max(1, min(16384, rate // 20))
        started = time.monotonic()
        sent = 0
        while sent < len(data):
            piece = data[sent:sent + step]
            self.wfile.write(piece)
            sent += len(piece)
            ahead = started + sent / rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, socket.timeout, Stalled)):
            return
        super().handle_error(request, client_address)


# ---------------------------------------------------------------------------------------------------------------
# Main

def bandwidth_list(text):
    values = [int(v) for v in text.split(",") if v.strip()]
    if not values or any(v <= 0 for v in values):
        raise argparse.ArgumentTypeError("a comma-separated list of positive kbit/s values")
    return values


def main():
    parser = argparse.ArgumentParser(description="Test origin for the operator's stream service.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0: an ephemeral port (default)")
    parser.add_argument("--bandwidths", type=bandwidth_list, default=[400, 800, 1600],
                        help="video kbit/s of the variants (default 400,800,1600)")
    parser.add_argument("--chunks", type=int, default=6, help="media chunks per variant (default 6)")
    parser.add_argument("--chunk-duration", type=int, default=10,
                        help="seconds (default 10, as the operator's chunk service delivers them)")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--size", default="640x360")
    parser.add_argument("--media-dir", default="",
                        help="media folder (default $VQ_MEDIA_DIR or the temporary folder, "
                             "then vq-test-media-<hash of the media parameters>)")
    parser.add_argument("--live-base", type=int, default=1000, help="live number at start (default 1000)")
    parser.add_argument("--live-edge", dest="live_edge", action="store_true", default=True,
                        help="answer 404 for a live chunk number past the live number (the default; see live_edge)")
    parser.add_argument("--no-live-edge", dest="live_edge", action="store_false",
                        help="serve any live chunk number")
    parser.add_argument("--timestamps", choices=["continuous", "repeat"], default="continuous",
                        help="chunk n's timestamps at n x the chunk duration (default), or the media's own, which "
                             "jump back where the media repeats")
    parser.add_argument("--disposition", choices=["quoted", "unquoted"], default="quoted")
    parser.add_argument("--key", default="000102030405060708090a0b0c0d0e0f", help="AES key in hex")
    parser.add_argument("--key-uri", choices=["absolute", "relative", "rooted"], default="absolute")
    parser.add_argument("--exact-bandwidth", action="store_true",
                        help="answer 404 for a bandwidth that is not one of --bandwidths")
    parser.add_argument("--control", "--fault", action="append", default=[], metavar="QUERY",
                        help="a control query applied at start-up (repeatable), e.g. 'status=404&chunks=3'")
    parser.add_argument("--exit-on-stdin-eof", action="store_true", help="exit when standard input closes")
    parser.add_argument("--generate-only", action="store_true", help="make the media, print its folder, exit")
    parser.add_argument("--verbose", action="store_true", help="log every request on standard error")
    args = parser.parse_args()
    if args.chunks < 1 or args.chunk_duration < 1 or args.fps < 1 or args.live_base < 1:
        parser.error("--chunks, --chunk-duration, --fps and --live-base must be positive")
    try:
        bytes.fromhex(args.key)
    except ValueError:
        parser.error("--key: hex digits")

    # SIGTERM unwinds normally, so a media run in progress kills ffmpeg and removes its temporary folder.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    if args.exit_on_stdin_eof:
        def watch_stdin():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            finally:
                os.kill(os.getpid(), signal.SIGTERM)
                time.sleep(10)
                os._exit(1)
        threading.Thread(target=watch_stdin, daemon=True).start()

    params = media_params(args)
    folder = media_folder(args, params)
    make_media(params, folder)
    if args.generate_only:
        print(folder, flush=True)
        return 0
    media = Media(params, folder)

    state = State(args, media)
    for query in args.control:
        try:
            state.apply(dict(urllib.parse.parse_qsl(query, keep_blank_values=True)))
        except ControlError as e:
            parser.error("--control %s: %s" % (query, e))
    state.defaults = dict(state.settings)  # "reset" comes back to the settings given at start-up

    server = Server((args.host, args.port), Handler)
    server.state = state
    state.port = server.server_address[1]

    print("PORT %d" % state.port, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
