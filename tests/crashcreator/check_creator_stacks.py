#!/usr/bin/env python3
"""Runs creator_probe under Wine and holds the call stack its handler walked: each worker's own
stack is followed by a group with the running-thread flag clear (the "Calling Thread"), under
the worker's id, whose calls addr2line places on the probe's line that started that worker; the
main thread, which nobody started, has none."""
import os
import re
import subprocess
import sys

probe, source = sys.argv[1], sys.argv[2]
creators = {}
for number, line in enumerate(open(source), 1):
    match = re.search(r"// creator:(\w+)", line)
    if match:
        creators[match.group(1)] = number

RUNNING, GROUP_START = 0x01, 0x10


def source_lines(address):
    """The probe's own lines that the address's inline chain passes."""
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", probe, "-i", f"0x{address:x}"],
                         capture_output=True, text=True, check=True)
    found = set()
    for line in run.stdout.splitlines():
        match = re.match(r"(.*):(\d+)", line)
        if match and os.path.basename(match.group(1)) == os.path.basename(source):
            found.add(int(match.group(2)))
    return found


result = subprocess.run(["wine", probe], capture_output=True, timeout=120)
lines = result.stdout.decode("latin-1").splitlines()
failures = []
if result.returncode != 0:
    failures.append(f"exit code {result.returncode}: {lines[-5:]}")
threads = {m.group(1): int(m.group(2)) for m in (re.fullmatch(r"THREAD (\w+) (\d+)", l) for l in lines) if m}
groups = []
for line in lines:
    match = re.fullmatch(r"ENTRY ([0-9A-F]{8}) ([0-9A-F]{2}) (-?\d+)", line)
    if not match:
        continue
    address, flags, thread = int(match.group(1), 16), int(match.group(2), 16), int(match.group(3))
    if flags & GROUP_START or not groups:
        groups.append({"thread": thread, "running": bool(flags & RUNNING), "addresses": []})
    groups[-1]["addresses"].append(address)

if set(threads) != {"main", "idle", "failing"} or not groups:
    failures.append(f"threads {threads}, {len(groups)} groups: {lines[:5]}")
else:
    for name in ("failing", "idle"):
        own = [i for i, g in enumerate(groups) if g["thread"] == threads[name] and g["running"]]
        calling = [i for i, g in enumerate(groups) if g["thread"] == threads[name] and not g["running"]]
        if len(own) != 1 or len(calling) != 1 or calling[0] != own[0] + 1:
            failures.append(f"{name}: own groups {own}, calling groups {calling}; the calling one must follow")
            continue
        placed = set().union(*(source_lines(a) for a in groups[calling[0]]["addresses"]))
        if creators[name] not in placed:
            failures.append(f"{name}: the calling group's lines {sorted(placed)} miss creator:{name} "
                            f"(line {creators[name]})")
    if any(g["thread"] == threads["main"] and not g["running"] for g in groups):
        failures.append("a calling group for the main thread, which nobody started")

print("\n".join(failures) or "every started thread shows the stack that started it")
sys.exit(1 if failures else 0)
