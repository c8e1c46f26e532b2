#!/usr/bin/python3
"""Checks the messages that the delivery tests sent to aiosmtpd (kept by mail_peers.py in the
outbox folder) with Python's email package: headers, the text part's charset and lines, the
attachments' bytes and their Base64 lines.

usage: check_mail_messages.py OUTBOX
"""
import email
import email.policy
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "lib"))
from outbox import check_outbox  # noqa: E402


def pattern(size, offset):
    return bytes((i * 7 + offset) & 0xFF for i in range(size))


BODY = "Ol\u00e1, houve um erro.\r\n.\r\n..\r\nFim."
REPORT = b"line one\r\n.\r\n..\r\nlast line\r\n"

# subject: (count, envelope sender, recipients, From header, attachments as (name, type, bytes))
EXPECTED = {
    "Plain session Relat\u00f3rio": (1, "reporter@example.test", ["dev@example.test"], None,
                                     [("sixty.bin", "application/octet-stream", pattern(60, 1)),
                                      ("Screenshot.png", "image/png", pattern(1000, 2)),
                                      ("report.txt", "application/octet-stream", REPORT)]),
    "Login session": (1, "support@example.test", ["dev@example.test"], "Support Team <support@example.test>",
                      [("big.bin", "application/octet-stream", pattern(300000, 3))]),
    "Direct two recipients": (1, "reporter@example.test", ["dev@mx.test"], None, []),
    "Direct one domain unknown": (1, "reporter@example.test", ["other@mx.test"], None, []),
    "Progress": (2, "reporter@example.test", ["dev@example.test"], None,
                 [("big.bin", "application/octet-stream", pattern(300000, 3))]),
}


def check(name, raw, envelope, expected, faults):
    _, sender, recipients, from_header, attachments = expected
    lines = envelope.read_text().splitlines()
    if lines[0] != sender or lines[1:] != recipients:
        faults.append(f"{name}: envelope {lines}")
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    if from_header and message["From"] != from_header:
        faults.append(f"{name}: From {message['From']!r}")
    if not message["From"].endswith(f"<{sender}>"):
        faults.append(f"{name}: From {message['From']!r} is not the envelope sender")
    if message.get_content_type() != "multipart/mixed":
        faults.append(f"{name}: type {message.get_content_type()}")
    parts = message.get_payload()
    text = parts[0]
    if text.get_content_type() != "text/plain" or text.get_content_charset() != "windows-1252":
        faults.append(f"{name}: text part {text['Content-Type']!r}")
    body = text.get_payload(decode=True).decode("cp1252")
    if body.rstrip("\r\n") != BODY:
        faults.append(f"{name}: body {body!r}")
    found = [(p.get_filename(), p.get_content_type(), p.get_payload(decode=True)) for p in parts[1:]]
    if [(n, t) for n, t, _ in found] != [(n, t) for n, t, _ in attachments]:
        faults.append(f"{name}: attachments {[(n, t) for n, t, _ in found]}")
    for (n, _, data), (_, _, want) in zip(found, attachments):
        if data != want:
            faults.append(f"{name}: {n} differs ({len(data)} bytes, {len(want)} expected)")
    for part in parts[1:]:
        encoded = part.get_payload().split("\r\n") if "\r\n" in part.get_payload() else part.get_payload().split("\n")
        encoded = [line for line in encoded if line]
        if any(len(line) != 80 for line in encoded[:-1]) or (encoded and len(encoded[-1]) > 80):
            faults.append(f"{name}: {part.get_filename()} has Base64 lines of other lengths than 80")


def main():
    return check_outbox(pathlib.Path(sys.argv[1]), EXPECTED, check)


if __name__ == "__main__":
    sys.exit(main())
