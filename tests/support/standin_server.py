#!/usr/bin/env python3
"""Stand-in for the operator's middleware server, on loopback ephemeral ports.

Serves plain HTTP, and HTTPS as well when given a certificate and key. Prints one
JSON line {"http": PORT, "https": PORT or null} once it listens, then serves until
it is terminated. Every request except "/__requests" is recorded; "/__requests"
answers the record as a JSON list.

Paths:
  /middleware            the page (text/html)
  /echo?body=&type=&status=   answers body (bytes as given) with that type and status
  /redirect?to=&status=  a redirect to "to"
  /slow?seconds=         answers after a delay
  anything else          404
"""
import argparse
import json
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"""<!DOCTYPE html>
<html><head><title>middleware</title></head>
<body><script>var ios_result = "";</script>middleware stand-in</body></html>
"""

seen = []
seen_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_HEAD(self):
        self.answer()

    def reply(self, status, content_type, body):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer(self):
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True, encoding="latin-1")

        def arg(name, default):
            return query.get(name, [default])[0]

        if parts.path == "/__requests":
            with seen_lock:
                body = json.dumps(seen).encode()
            self.reply(200, "application/json", body)
            return
        with seen_lock:
            seen.append({
                "method": self.command,
                "path": self.path,
                "user_agent": self.headers.get("User-Agent", ""),
                "tls": isinstance(self.connection, ssl.SSLSocket),
            })
        if parts.path == "/middleware":
            self.reply(200, "text/html; charset=utf-8", PAGE)
        elif parts.path == "/echo":
            self.reply(int(arg("status", "200")), arg("type", "text/plain"),
                       arg("body", "").encode("latin-1"))
        elif parts.path == "/redirect":
            self.send_response(int(arg("status", "302")))
            self.send_header("Location", arg("to", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts.path == "/slow":
            time.sleep(float(arg("seconds", "5")))
            self.reply(200, "text/plain", b"slow")
        else:
            self.reply(404, "text/plain", b"not found")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    plain = Server(("127.0.0.1", 0), Handler)
    servers = [plain]
    secure = None
    if args.cert and args.key:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        servers.append(secure)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"http": plain.server_address[1],
                      "https": secure.server_address[1] if secure else None}), flush=True)
    # Runs until terminated, or until the process that started it is gone.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)


if __name__ == "__main__":
    main()
