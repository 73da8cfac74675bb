#!/usr/bin/env python3
"""Reads a mail file with Python's own RFC 5322 / MIME parser and prints one JSON
line: the headers the tests look at, the parser's complaints ("defects"), whether
every line ends in CRLF and stays within 998 characters, and each part of a
multipart message with its decoded bytes (as text and as hex)."""
import email
import email.policy
import json
import sys

raw = open(sys.argv[1], "rb").read()
message = email.message_from_bytes(raw, policy=email.policy.default)
lines = raw.split(b"\r\n")
defects = [type(d).__name__ for part in message.walk() for d in part.defects]
parts = []
for part in (message.iter_parts() if message.is_multipart() else []):
    payload = part.get_payload(decode=True) or b""
    parts.append({
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "encoding": part.get("Content-Transfer-Encoding"),
        "text": payload.decode("utf-8", "replace"),
        "hex": payload.hex(),
    })
print(json.dumps({
    "from": str(message["From"]),
    "to": str(message["To"]) if message["To"] is not None else None,
    "subject": str(message["Subject"]),
    "date": str(message["Date"]),
    "message_id": str(message["Message-ID"]),
    "mime_version": str(message["MIME-Version"]),
    "type": message.get_content_type(),
    "defects": defects,
    "crlf_only": b"\n" not in b"".join(lines) and b"\r" not in b"".join(lines),
    "longest_line": max(len(line) for line in lines),
    "parts": parts,
}))
