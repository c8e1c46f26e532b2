#!/usr/bin/env python3
"""Runs leak_probe once per scenario under Wine and holds what the leak detector handed over
to the scenario: groups (name, bytes, blocks), overruns, second frees, and the call site of each
group, which addr2line must place on the probe's line marked "site:NAME"."""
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


def source_line(address):
    """The first line of the probe's own source that the address's inline chain passes."""
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", probe, "-i", address],
                         capture_output=True, text=True, check=True)
    for line in run.stdout.splitlines():
        match = re.match(r"(.*):(\d+)", line)
        if match and os.path.basename(match.group(1)) == os.path.basename(source):
            return int(match.group(2))
    return None


def site_of(stack):
    """The first entry of the stack that lies in the probe's source, as its line."""
    for address in stack:
        line = source_line(address)
        if line:
            return line
    return None


# scenario: (groups as (name suffix, bytes, blocks, site marker or None), overruns, second frees)
CASES = {
    "none": ([], 0, 0),
    "object": ([("TLeakyThing", 44, 1, "object")], 0, 0),
    "ten": ([("Data", 160, 10, "ten")], 0, 0),
    "string": ([("Data", 24, 1, "string"), ("Data", 201, 1, "string")], 0, 0),
    # The buffer its constructor made joins the object's group.
    "owner": ([("TOwner", 108, 2, "owner")], 0, 0),
    # An object made by the object's constructor brings its own child along.
    "nested": ([("TNested", 116, 3, "nested")], 0, 0),
    # Grouped before the cap: counted whole.
    "many": ([("Data", 16000, 2000, "many")], 0, 0),
    "sites": ([("Data", 4, 1, None)] * 1025, 0, 0),
    "overrun": ([], 1, 0),
    "doublefree": ([], 0, 1),
    "doublefreethreads": ([], 0, 200),
    "foreign": ([], 0, 0),
    # The block a failed resize left stays the caller's, listed under its first site.
    "resize": ([("Data", 12, 1, "resize")], 0, 0),
}

failures = []


def fail(scenario, text):
    failures.append(f"{scenario}: {text}")


def run(scenario):
    result = subprocess.run(["wine", probe, scenario], capture_output=True, timeout=180)
    lines = result.stdout.decode("latin-1").splitlines()
    if result.returncode != 0:
        fail(scenario, f"exit code {result.returncode}: {lines[-5:]}")
    for needed in ("MAIN-END", "AFTER"):
        if needed not in lines:
            fail(scenario, f"no {needed} line: {lines[-5:]}")
    if "RESIZE-BROKE" in lines:
        fail(scenario, "a failed resize changed the block")
    # The name may hold blanks ("(anonymous namespace)::T"): the numbers are read from the right.
    leaks = [re.fullmatch(r"LEAK (.+?) (\d+) (\d+)((?: [0-9a-f]{8})*)", line) for line in lines
             if line.startswith("LEAK ")]
    if leaks and (lines.count("BEGIN") != 1 or lines.count("END") != 1):
        fail(scenario, "leaks without one BEGIN and one END")
    if not all(leaks):
        fail(scenario, "a LEAK line of another form")
        return lines, []
    return lines, [(m.group(1), int(m.group(2)), int(m.group(3)), m.group(4).split()) for m in leaks]


if sys.argv[3:] == ["quiet"]:
    # Overruns and second frees not reported: nothing is called, and the program runs on.
    for scenario in ("overrun", "doublefree"):
        lines, _ = run(scenario)
        if "OVERRUN" in lines or "MULTIFREE" in lines:
            fail(scenario, f"reported with the option off: {lines[-4:]}")
    print("\n".join(failures) or "overruns and second frees pass unreported")
    sys.exit(1 if failures else 0)

for scenario, (groups, overruns, multifrees) in CASES.items():
    lines, leaks = run(scenario)
    if lines.count("OVERRUN") != overruns:
        fail(scenario, f"{lines.count('OVERRUN')} overruns, expected {overruns}")
    if lines.count("MULTIFREE") != multifrees:
        fail(scenario, f"{lines.count('MULTIFREE')} second frees, expected {multifrees}")
    got = [(name, size, count) for name, size, count, _ in leaks]
    want = [(name, size, count) for name, size, count, _ in groups]
    if len(got) != len(want) or any(not g[0].endswith(w[0]) or g[1:] != w[1:] for g, w in zip(got, want)):
        fail(scenario, f"groups {got[:6]}, expected {want[:6]}")
        continue
    for (name, _, _, stack), (_, _, _, marker) in zip(leaks, groups):
        if marker and site_of(stack) != sites[marker]:
            fail(scenario, f"{name} placed at line {site_of(stack)}, expected {sites[marker]} (site:{marker})")

# The options free the leaks once reported: the watched leak is back in the heap; while threads
# still run (and may use them) the leaks are left to the process's end.
for scenario, wanted in (("object", "FREED"), ("busy", "KEPT")):
    lines, _ = run(scenario)
    if [line for line in lines if line in ("FREED", "KEPT")] != [wanted]:
        fail(scenario, f"the watched leak after the report: {lines[-3:]}, expected {wanted}")

# Threads allocate and free through the report and after it: it must end, and report.
lines, leaks = run("busy")
busy = [leak for leak in leaks if leak[1:3] == (1200, 50)]
if len(busy) != 1 or site_of(busy[0][3]) != sites["busy"]:
    fail("busy", f"no group of 50 blocks at site:busy in {[leak[:3] for leak in leaks]}")

print("\n".join(failures) or f"{len(CASES) + 1} leak scenarios report as expected")
sys.exit(1 if failures else 0)
