#!/usr/bin/env python3
"""The ad server stand-in of the ad tests: answers by scripted rules, logs every request.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n" once it serves; exits when its
standard input ends (with --exit-on-stdin-eof). Control paths:
  GET  /_rule?spec=<JSON>   adds a rule (newest first wins); answers {"id": n}
  POST /_rule               the same with the JSON as body
  GET  /_log?since=n        the requests from entry n on (method, path, query, headers, body, body_b64)
  GET  /_log?clear=1        empties the log
  GET  /_reset              drops rules and log
A rule: {"method": "GET" or "*", "path": "/x", "prefix": false, "times": n (optional),
         "status": 200, "headers": {..}, one of "body" (text), "json", "base64", "file" (a path),
         "gzip": true (the body sent as its real gzip), "gzip_cut": n (only its first n bytes),
         "delay": s (before the answer), "trickle": {"bytes": n, "every": s},
         "close_after": n (the connection closes after n body bytes),
         "reset_after": n (the connection is reset after n body bytes),
         "sequence": [{..}, ..] (answers in turn: each request takes the next entry's members over
         the rule's own; the last entry repeats)}.
Hostile answers: "repeat": {"text": t, "count": n} (the body is t n times), "stream": {"text": t,
         "bytes": n} (n bytes of t sent in pieces, never held whole: gigabytes are fine),
         "gzip_bomb_mib": n (n MiB of spaces as one gzip member, sent with "Content-Encoding: gzip").
Requests no rule matches get 404. Each log entry tells whether a JSON body's "guid_key" is the SHA-1
of its "guid" followed by the event key ("guid_key_ok": true, false, or null without those keys).
"""
import base64
import gzip
import hashlib
import json
import socket
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

EVENT_KEY = "Qm7tRw2XkLp9ZvN4hJc8YsFe"
LOCK = threading.Lock()
RULES = []
LOG = []
NEXT_ID = [1]


def add_rule(spec):
    with LOCK:
        spec = dict(spec)
        spec["id"] = NEXT_ID[0]
        NEXT_ID[0] += 1
        RULES.insert(0, spec)
        return spec["id"]


def find_rule(method, path):
    with LOCK:
        for rule in RULES:
            if rule.get("method", "*") not in ("*", method):
                continue
            want = rule.get("path", "/")
            if path == want or (rule.get("prefix") and path.startswith(want)):
                if "times" in rule:
                    if rule["times"] <= 0:
                        continue
                    rule["times"] -= 1
                answer = dict(rule)
                sequence = rule.get("sequence")
                if sequence:
                    served = rule.get("served", 0)
                    rule["served"] = served + 1
                    answer.update(sequence[min(served, len(sequence) - 1)])
                return answer
    return None


def guid_key_ok(body):
    """Whether a first-party event's "guid_key" is the SHA-1 of its "guid" and the key (None: no such body)."""
    try:
        doc = json.loads(body)
    except ValueError:
        return None
    if not isinstance(doc, dict) or "guid_key" not in doc or "guid" not in doc:
        return None
    want = hashlib.sha1((str(doc["guid"]) + EVENT_KEY).encode()).hexdigest()
    return doc["guid_key"] == want


def rule_body(rule):
    if "repeat" in rule:
        body = (rule["repeat"]["text"] * int(rule["repeat"]["count"])).encode()
    elif "gzip_bomb_mib" in rule:
        return gzip_bomb(int(rule["gzip_bomb_mib"]))
    elif "json" in rule:
        body = json.dumps(rule["json"]).encode()
    elif "base64" in rule:
        body = base64.b64decode(rule["base64"])
    elif "file" in rule:
        with open(rule["file"], "rb") as f:
            body = f.read()
    else:
        body = rule.get("body", "").encode()
    if rule.get("gzip"):
        body = gzip.compress(body)
    if "gzip_cut" in rule:
        body = body[: int(rule["gzip_cut"])]
    return body


BOMBS = {}
BOMBS_LOCK = threading.Lock()


def gzip_bomb(mib):
    """n MiB of spaces as a gzip member, made once per size (the rules and log stay served meanwhile)."""
    with BOMBS_LOCK:
        if mib not in BOMBS:
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            chunk = b" " * (1 << 20)
            parts = [packer.compress(chunk) for _ in range(mib)]
            parts.append(packer.flush())
            BOMBS[mib] = b"".join(parts)
        return BOMBS[mib]


def stream_body(wfile, spec):
    """Writes spec["bytes"] bytes of spec["text"] in pieces; a client that hangs up ends it."""
    left = int(spec["bytes"])
    piece = (spec["text"].encode() * (65536 // max(1, len(spec["text"])) + 1))[:65536]
    while left > 0:
        wfile.write(piece[:left])
        left -= min(left, len(piece))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer_json(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def handle_any(self):
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        query = parse_qs(parts.query)
        if parts.path == "/_rule":
            spec = json.loads(body or query.get("spec", ["{}"])[0])
            return self.answer_json({"id": add_rule(spec)})
        if parts.path == "/_log":
            with LOCK:
                if "clear" in query:
                    LOG.clear()
                    return self.answer_json([])
                since = int(query.get("since", ["0"])[0])
                return self.answer_json(LOG[since:])
        if parts.path == "/_reset":
            with LOCK:
                RULES.clear()
                LOG.clear()
            return self.answer_json({})
        entry = {"method": self.command, "path": parts.path, "query": parts.query,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace"),
                 "body_b64": base64.b64encode(body).decode(), "time": time.time()}
        entry["guid_key_ok"] = guid_key_ok(body)
        with LOCK:
            LOG.append(entry)
        rule = find_rule(self.command, parts.path)
        if rule is None:
            return self.answer_json({"error": "no rule"}, 404)
        self.answer_rule(rule)

    def answer_rule(self, rule):
        time.sleep(float(rule.get("delay", 0)))
        data = b"" if "stream" in rule else rule_body(rule)
        self.send_response(int(rule.get("status", 200)))
        headers = {k.lower(): v for k, v in rule.get("headers", {}).items()}
        if "gzip_bomb_mib" in rule:
            headers.setdefault("content-encoding", "gzip")
        for name, value in headers.items():
            self.send_header(name, value)
        if "content-type" not in headers:
            self.send_header("Content-Type", "application/json" if "json" in rule else "application/octet-stream")
        length = int(rule["stream"]["bytes"]) if "stream" in rule else len(data)
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if "stream" in rule:
            try:
                stream_body(self.wfile, rule["stream"])
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if "close_after" in rule:
            data = data[: int(rule["close_after"])]
        if "reset_after" in rule:
            data = data[: int(rule["reset_after"])]
        trickle = rule.get("trickle")
        try:
            if trickle:
                step, every = int(trickle["bytes"]), float(trickle["every"])
                for i in range(0, len(data), step):
                    self.wfile.write(data[i:i + step])
                    self.wfile.flush()
                    time.sleep(every)
            else:
                self.wfile.write(data)
            self.wfile.flush()
            if "reset_after" in rule:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    if "--exit-on-stdin-eof" in sys.argv:
        sys.stdin.read()
    else:
        threading.Event().wait()


if __name__ == "__main__":
    main()
