#!/usr/bin/env python3
"""Runs leak_report_probe once per scenario under Wine and holds the leak report its facility
dispatched at the program's end to the scenario: one EMemoryLeak with the totals in its message,
one group of call-stack entries per leaking place (class, bytes, blocks), each group's first
entry placed by addr2line on the probe's line marked "site:NAME", and nothing for what the
program's static data and the facility itself hold."""
import os
import re
import subprocess
import sys

probe, source = sys.argv[1], sys.argv[2]
sites = {}
for number, line in enumerate(open(source), 1):
    match = re.search(r"// site:(\w+)", line)
    if match:
        sites[match.group(1)] = number

GROUP_START, LEAK_GROUP, KIND_LINE = 0x10, 0x04, 4
# The facility's own source files: a report shows none of their places.
CRASH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "crash")
FACILITY_UNITS = {name for _, _, names in os.walk(CRASH) for name in names if name.endswith((".cpp", ".h"))}


def outermost_place(address):
    """The function the address's code was inlined into, and its file and line."""
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", probe, "-f", "-C", "-i", f"0x{address:x}"],
                         capture_output=True, text=True, check=True)
    function, place = run.stdout.splitlines()[-2:]
    file, line = place.split(" ")[0].rsplit(":", 1)
    return function, os.path.basename(file), int(line)


# scenario: groups as (class name suffix, bytes per block or a SIZE name, blocks, site)
CASES = {
    "none": [],
    "data": [("Data", 24, 1, "data")],
    "object": [("TLeakyThing", "TLeakyThing", 1, "object")],
    "ten": [("Data", 16, 10, "ten")],
    "resource": [("Data", 24, 1, "resource")],
    "imports": [("Data", 24, 1, "imports")],
    "mixed": [("Data", 24, 1, "data"), ("TLeakyThing", "TLeakyThing", 1, "object")],
    # Made by the program's event handler while the facility reports a failure: its stack runs
    # on through the facility's frames, which the report leaves out.
    "event": [("Data", 32, 1, "event")],
}

# scenario: the failure reported as the block is freed (in the words of the program's options),
# and where it was freed
FREES = {"overrun": ("EMemoryOverrun", "Escrita al\u00e9m do fim de um bloco de mem\u00f3ria.", "overrun"),
         "twice": ("EMultiFree", "Bloco de mem\u00f3ria liberado mais de uma vez.", "twice")}

failures = []


def fail(scenario, text):
    failures.append(f"{scenario}: {text}")


def check(scenario, groups):
    result = subprocess.run(["wine", probe, scenario], capture_output=True, timeout=180)
    lines = result.stdout.decode("latin-1").splitlines()
    if result.returncode != 0 or "MAIN-END" not in lines:
        return fail(scenario, f"exit code {result.returncode}: {lines[-5:]}")
    if scenario in ("resource", "imports") and "SLOT" not in lines:
        return fail(scenario, f"the {scenario} slot could not be written")
    sizes = {m.group(1): int(m.group(2)) for m in (re.fullmatch(r"SIZE (\S+) (\d+)", l) for l in lines) if m}
    reports = [line for line in lines if line.startswith("REPORT ")]
    # The failure reported during the run made the facility build data of its own.
    if "REPORT Exception reported and caught|" not in "\n".join(reports) + "|":
        fail(scenario, f"the handled failure was not reported: {reports}")
    leak_reports = [i for i, line in enumerate(lines) if line.startswith("REPORT EMemoryLeak ")]
    if not groups:
        if leak_reports:
            fail(scenario, f"a leak report without leaks: {lines[leak_reports[0]:leak_reports[0] + 4]}")
        return
    if len(leak_reports) != 1 or leak_reports[0] > lines.index("MAIN-END"):
        return fail(scenario, f"not one leak report before the facility's end: {reports}")
    at = leak_reports[0]
    message, address = lines[at][len("REPORT EMemoryLeak "):].rsplit("|", 1)
    entries = []
    for line in lines[at + 1:]:
        match = re.fullmatch(r"ENTRY ([0-9A-F]{8}) ([0-9A-F]{2}) (\d) (.*)", line)
        if not match:
            break
        unit, procedure, number, name, size, count = match.group(4).split("|")
        entries.append((int(match.group(1), 16), int(match.group(2), 16), int(match.group(3)), unit, procedure,
                        int(number), name, int(size), int(count)))
    own = [e[3:6] for e in entries if e[3] in FACILITY_UNITS]
    if own:
        fail(scenario, f"the facility's own places in a leak's stack: {own}")
    starts = [e for e in entries if e[1] & GROUP_START]
    if not all(e[1] & LEAK_GROUP for e in entries) or len(starts) != len(groups):
        return fail(scenario, f"{len(starts)} leak groups, expected {len(groups)}: {entries[:4]}")
    total = count_all = 0
    for got, (name, size, count, site) in zip(starts, groups):
        size = sizes[size] if isinstance(size, str) else size
        total += size * count
        count_all += count
        if not got[6].endswith(name) or got[7:] != (size * count, count):
            fail(scenario, f"group {got[6:]} expected {name} {size * count} {count}")
        function, file, line = outermost_place(got[0])
        if (file, line) != (os.path.basename(source), sites[site]) or got[2] != KIND_LINE:
            fail(scenario, f"group {name} at {file}:{line}, expected site:{site} line {sites[site]}")
        if (got[3], got[5]) != (file, line) or got[4].split("::")[-1] not in function:
            fail(scenario, f"entry {got[3:6]} where addr2line says {function} {file}:{line}")
    if message != f"Memory Leak: Total size={total} - Count={count_all}":
        fail(scenario, f"message {message!r}")
    # One place: the report's address is that place; several: none.
    expected = starts[0][0] if len(groups) == 1 else 0
    if int(address, 16) != expected:
        fail(scenario, f"address {address}, expected {expected:08X}")


for scenario, groups in CASES.items():
    check(scenario, groups)


def inline_lines(address):
    """The probe's own lines on the address's inline chain."""
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", probe, "-i", f"0x{address:x}"],
                         capture_output=True, text=True, check=True)
    return {int(m.group(2)) for m in (re.match(r"(.*):(\d+)", l) for l in run.stdout.splitlines())
            if m and os.path.basename(m.group(1)) == os.path.basename(source)}


for scenario, (class_name, message, site) in FREES.items():
    result = subprocess.run(["wine", probe, scenario], capture_output=True, timeout=180)
    lines = result.stdout.decode("latin-1").splitlines()
    reports = [i for i, line in enumerate(lines) if line.startswith("REPORT ")]
    found = [i for i in reports if lines[i].startswith(f"REPORT {class_name} {message}|")]
    if result.returncode != 0 or len(found) != 1 or any("EMemoryLeak" in lines[i] for i in reports):
        fail(scenario, f"exit code {result.returncode}, reports {[lines[i] for i in reports]}")
        continue
    rows = [m for m in (re.fullmatch(r"ENTRY ([0-9A-F]{8}) [0-9A-F]{2} (\d) ([^|]*)\|.*", l)
                        for l in lines[found[0] + 1:]) if m]
    entries = [int(m.group(1), 16) for m in rows]
    # Freed through the facility's own routines, which the stack keeps as addresses of the module
    # alone.
    own = [m.group(0) for m in rows if m.group(3) in FACILITY_UNITS]
    if own:
        fail(scenario, f"the facility's own places in the freeing stack: {own}")
    placed = set().union(set(), *(inline_lines(a) for a in entries[:12]))
    if sites[site] not in placed:
        fail(scenario, f"the freeing stack's lines {sorted(placed)} miss site:{site} (line {sites[site]})")

print("\n".join(failures) or f"{len(CASES) + len(FREES)} leak report scenarios as expected")
sys.exit(1 if failures else 0)
