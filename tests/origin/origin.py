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
import http.server
import json
import os
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

# Its parts beside it (the script's folder is on the path of a script run as such).
from origin_control import ControlError, State
from origin_media import Media, aes_encrypt, eprint, make_media, media_folder, media_params, shift_timestamps

NULL_TS_PACKET = b"\x47\x1f\xff\x10" + b"\xff" * 184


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
