#!/usr/bin/python3
"""Checks the reports that the delivery tests sent to aiosmtpd (kept by mail_peers.py in the
outbox folder): the message with Python's email package, the attachment archive with zipfile and
`unzip -t`, the XML log copy with etree.

usage: check_delivery.py OUTBOX
"""
import email
import email.policy
import io
import pathlib
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as etree
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "lib"))
from outbox import check_outbox  # noqa: E402

ARCHIVE = "BugReport__20261213014500.zip"
BODY = "The program failed."
REPORT = b"Report line\r\n.\r\nlast line"
EARLIER = "Earlier report\r\n------\r\n| row |\r\n------"


def pattern(size):
    return bytes((i * 7 + 5) & 0xFF for i in range(size))


# subject: (count, envelope recipients, body (or a test of it), archive members as name: bytes or
# None for "any")
EXPECTED = {
    "Delivered report": (1, ["dev@example.test"], BODY,
                         {"extra.bin": pattern(70000), "crash.log": REPORT + b"\r\n\r\n\r\n", "crash.xml": None,
                          "added.txt": b"added by the program"}),
    # The file held open for writing is left out and named below the body; the mail of the case
    # where nothing could be read never goes.
    "One file unreadable": (1, ["dev@example.test"],
                            lambda text: text.startswith(BODY + "\r\n\r\n\r\nFiles that could not be read and are "
                                                         "not attached:\r\n") and text.endswith("\\locked.log"),
                            {"extra.bin": pattern(70000), "crash.log": REPORT + b"\r\n\r\n\r\n"}),
    "Nothing readable": (0, [], BODY, {}),
    "Log in the body": (1, ["dev@example.test"], BODY + "\r\n\r\n\r\n" + EARLIER + "\r\n" * 5 + REPORT.decode(),
                        {"extra.bin": pattern(70000)}),
    "Retried report": (1, ["dev@example.test"], BODY, {"extra.bin": pattern(70000), "crash.log": None}),
    "Result shown": (1, ["dev@example.test"], BODY, {"extra.bin": pattern(70000), "crash.log": None}),
    "Sent from its own thread": (1, ["dev@example.test"], BODY, {"extra.bin": pattern(70000), "crash.log": None}),
}


def check_archive(name, data, members, faults):
    with tempfile.NamedTemporaryFile(suffix=".zip") as copy:
        copy.write(data)
        copy.flush()
        tested = subprocess.run(["unzip", "-t", copy.name], capture_output=True, text=True)
        if tested.returncode != 0:
            faults.append(f"{name}: unzip -t: {tested.stdout}{tested.stderr}")
    archive = zipfile.ZipFile(io.BytesIO(data))
    if archive.testzip() is not None:
        faults.append(f"{name}: zipfile finds {archive.testzip()} damaged")
    if archive.namelist() != list(members):
        faults.append(f"{name}: members {archive.namelist()}, {list(members)} expected")
        return
    for member, want in members.items():
        got = archive.read(member)
        if want is not None and got != want:
            faults.append(f"{name}: {member} differs ({len(got)} bytes, {len(want)} expected)")
        if member.endswith(".xml"):
            try:
                etree.fromstring(got)
            except etree.ParseError as error:
                faults.append(f"{name}: {member} is no XML document: {error}")


def check(name, raw, envelope, expected, faults):
    _, recipients, body, members = expected
    lines = envelope.read_text().splitlines()
    if lines[0] != "reporter@example.test" or lines[1:] != recipients:
        faults.append(f"{name}: envelope {lines}")
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    parts = message.get_payload()
    text = parts[0].get_payload(decode=True).decode("cp1252").rstrip("\r\n")
    if (not body(text)) if callable(body) else text != body:
        faults.append(f"{name}: body {text!r}")
    files = [(p.get_filename(), p.get_payload(decode=True)) for p in parts[1:]]
    if [n for n, _ in files] != [ARCHIVE]:
        faults.append(f"{name}: attachments {[n for n, _ in files]}")
        return
    check_archive(name, files[0][1], members, faults)


def main():
    return check_outbox(pathlib.Path(sys.argv[1]), EXPECTED, check)


if __name__ == "__main__":
    sys.exit(main())
