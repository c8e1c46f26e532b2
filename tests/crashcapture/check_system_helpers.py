#!/usr/bin/env python3
"""Holds the crash facility's system helpers against the platform, through the probe program
run under Wine: computer and user name, code page, the mail date's zone (parsed by
email.utils) in two time zones, the OS name table under Wine's per-program Version setting,
the clipboard read back, and EscapeHTML undone by html.unescape."""
import email.utils
import getpass
import html
import os
import socket
import subprocess
import sys
import time

probe = sys.argv[1]
name = os.path.basename(probe)
failures = []


def run(*args, env=None, data=None):
    result = subprocess.run(["wine", probe, *args], capture_output=True, env=env, input=data, timeout=120)
    if result.returncode != 0:
        failures.append(f"{args}: exit {result.returncode} {result.stderr[-300:]!r}")
    return result.stdout.decode("cp1252").replace("\r\n", "\n")


info = dict(line.split("=", 1) for line in run("info").splitlines() if "=" in line)
host = socket.gethostname().split(".")[0].upper()[:15]
if info.get("computer", "").upper() != host:
    failures.append(f"computer name {info.get('computer')!r}, host {host!r}")
if info.get("user") != getpass.getuser():
    failures.append(f"user name {info.get('user')!r}, host {getpass.getuser()!r}")
# The tests run with an en_US or pt_BR locale: code page 1252, ANSI_CHARSET.
if info.get("codepage") != "1252" or info.get("charset") != "0":
    failures.append(f"code page {info.get('codepage')}, charset {info.get('charset')}")

for zone, offset in (("America/Sao_Paulo", -3 * 3600), ("Asia/Kolkata", 5 * 3600 + 1800), ("UTC", 0)):
    env = dict(os.environ, TZ=zone)
    text = run("maildate", env=env).strip()
    parsed = email.utils.parsedate_tz(text)
    if not parsed:
        failures.append(f"{zone}: {text!r} does not parse")
        continue
    if parsed[9] != offset:
        failures.append(f"{zone}: {text!r} has offset {parsed[9]}, expected {offset}")
    if abs(email.utils.mktime_tz(parsed) - time.time()) > 120:
        failures.append(f"{zone}: {text!r} is not now")

key = rf"HKCU\Software\Wine\AppDefaults\{name}"
try:
    for version, expected in (("winxp", "XP"), ("vista", "Vista"), ("win7", "7"), ("win8", "8"),
                              ("win81", "8.1"), ("win10", "10")):
        subprocess.run(["wine", "reg", "add", key, "/v", "Version", "/d", version, "/f"], capture_output=True,
                       check=True)
        shown = run("os").strip()
        if shown != "Microsoft Windows " + expected:
            failures.append(f"Version {version}: {shown!r}")
finally:
    subprocess.run(["wine", "reg", "delete", key, "/f"], capture_output=True)

# The clipboard holds the text while the copying program still runs, and after it ended. Wine
# hands the program its argument in the ANSI code page.
text = "Relat\xf3rio de erro \u20ac 42"
copier = subprocess.Popen(["wine", probe, "copy", text], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE)
if copier.stdout.readline().strip() != b"copied":
    failures.append("copy failed")
pasted = run("paste").strip()
copier.communicate(b"\n", timeout=60)
if pasted != text:
    failures.append(f"clipboard while copying: {pasted!r}")
pasted = run("paste").strip()
if pasted != text:
    failures.append(f"clipboard after copying: {pasted!r}")

# What a browser shows of the escaped text is the text: hard blanks and line breaks aside.
sample = "a < b && c > 'd' \"e\"  f   g\r\nh &amp; <br> \xe7\xe3o"
escaped = run("escape", data=sample.encode("cp1252"))
shown = html.unescape(escaped).replace("\xa0", " ").replace("<br>\n", "\n")
if shown != sample.replace("\r\n", "\n"):
    failures.append(f"escape: {escaped!r} shows as {shown!r}")
if "<" in escaped.replace("<br>\n", "") or "'" in escaped or '"' in escaped:
    failures.append(f"escape left markup: {escaped!r}")

# Ending from the handler ends the process at once, with exit code 1 and without its shut-down;
# a restart starts the program again in the given folder.
import tempfile  # noqa: E402
with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as folder:
    for command in ("terminate", "restart"):
        marker = os.path.join(folder, command + ".txt")
        code = subprocess.run(["wine", probe, command, "Z:" + marker.replace("/", "\\")], capture_output=True,
                              timeout=120).returncode
        if code != 1:
            failures.append(f"{command}: exit code {code}")
        expected = ["first"] + (["restarted in C:\\users\\" + getpass.getuser() + "\\Temp"] if command == "restart" else [])
        for _ in range(100):
            lines = open(marker).read().splitlines()
            if len(lines) >= len(expected):
                break
            time.sleep(0.1)
        time.sleep(0.5)
        lines = open(marker).read().splitlines()
        if [line.rstrip("\\") for line in lines] != expected:
            failures.append(f"{command}: marker says {lines}, expected {expected}")

print("\n".join(failures) or "system helpers agree with the platform")
sys.exit(1 if failures else 0)
