"""The test origin's media: made once with ffmpeg and cached on disk, its chunks' timestamps moved as they
are served, and AES-128 encryption of a chunk (origin.py says what the origin serves)."""

import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

MEDIA_FORMAT_VERSION = 1


def eprint(*args):
    print("origin:", *args, file=sys.stderr, flush=True)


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
