#!/usr/bin/env python3
"""Serves a folder of pages and media on loopback, as a sample operator's middleware server does.

Start:  python3 serve.py [--root DIR] [--port N] [--page NAME] [--set KEY=VALUE ...]
        prints "PORT <n>" on stdout once it serves (port 0, the default, picks a free one).

Paths:
  /middleware[?...]     the middleware page: DIR/NAME (default middleware.html)
  /config.json          the --set values as one JSON object (e.g. where the stream origin is)
  /redirect?to=PATH     302 to PATH (tests)
  /slow?seconds=S       an empty page after S seconds (tests)
  /NAME                 DIR/NAME (no folders above DIR), type by its extension
  anything else         404
Python 3 standard library only.
"""
import argparse
import json
import mimetypes
import os
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TYPES = {".html": "text/html; charset=utf-8", ".js": "application/javascript", ".css": "text/css",
         ".ts": "video/mp2t", ".m3u8": "application/vnd.apple.mpegurl", ".srt": "text/plain; charset=utf-8",
         ".png": "image/png", ".json": "application/json"}


def make_handler(root, page, config):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
            if path == "/redirect":
                self.send_response(302)
                self.send_header("Location", query.get("to", "/"))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/slow":
                time.sleep(min(float(query.get("seconds", "1")), 30))
                self.reply(200, TYPES[".html"], b"<html><body>slow</body></html>")
                return
            if path == "/config.json":
                self.reply(200, TYPES[".json"], json.dumps(config).encode())
                return
            name = page if path == "/middleware" else urllib.parse.unquote(path.lstrip("/"))
            full = os.path.realpath(os.path.join(root, name))
            if not name or not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.reply(404, "text/plain", b"not found\n")
                return
            with open(full, "rb") as f:
                body = f.read()
            ext = os.path.splitext(full)[1].lower()
            self.reply(200, TYPES.get(ext) or mimetypes.guess_type(full)[0] or "application/octet-stream", body)

        def reply(self, status, kind, body):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--page", default="middleware.html")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    config = dict(item.split("=", 1) for item in args.set if "=" in item)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(root, args.page, config))
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
