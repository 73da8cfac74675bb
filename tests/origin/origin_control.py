"""The test origin's control: its settings and fault rules, and the state requests read them from (origin.py
says what each key does)."""

import json
import threading
import time
import urllib.parse

from origin_media import BodyCache

EFFECT_KEYS = {"status", "fail", "redirect", "location", "no_length", "no_disposition", "rename", "short",
               "drop", "stall", "long", "rate"}
MATCH_KEYS = {"on", "chunks", "times", "each", "hang"}
SETTING_KEYS = {"disposition", "key", "key_uri", "live_base", "exact_bandwidth", "cookie", "verbose", "live_edge",
                "timestamps"}
ACTION_KEYS = {"clear", "reset", "clear_log"}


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
