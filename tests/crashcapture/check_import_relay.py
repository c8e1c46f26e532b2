#!/usr/bin/env python3
"""An import hook against Wine's relay log: the probe calls GetSystemDefaultLangID through its
import entry before, while and after the entry is hooked. Every call before and after must reach
the library (the relay log shows it), none while hooked, where the replacement answers instead.

  check_import_relay.py IMPORT_HOOK_PROBE.EXE
"""
import os
import re
import subprocess
import sys

CALLS = 3
REPLACED = "1234"

env = dict(os.environ, WINEDEBUG="+relay")
run = subprocess.run(["wine", sys.argv[1]], env=env, capture_output=True, text=True, errors="replace")
if run.returncode != 0:
    sys.exit(f"probe failed ({run.returncode}): {run.stderr[-2000:]}")

# Calls of the routine between the phase markers, as the relay log gives them.
counts, phase = {}, None
for line in run.stderr.splitlines():
    marker = re.search(r'Call \w+\.OutputDebugStringA\(\w+ "(phase-\w+)"', line)
    if marker:
        phase = marker.group(1)
        counts.setdefault(phase, 0)
    elif phase and re.search(r"Call \w+\.GetSystemDefaultLangID\(", line):
        counts[phase] += 1

answers = {}
for line in run.stdout.splitlines():
    name, value = line.split()
    answers.setdefault(name, []).append(value)

faults = []
expected = {"phase-before": CALLS, "phase-hooked": 0, "phase-after": CALLS}
for name, want in expected.items():
    if counts.get(name) != want:
        faults.append(f"{name}: {counts.get(name)} calls reached the library, expected {want}")
if answers.get("phase-hooked") != [REPLACED] * CALLS:
    faults.append(f"hooked calls answered {answers.get('phase-hooked')}")
for name in ("phase-before", "phase-after"):
    if len(answers.get(name, [])) != CALLS or REPLACED in answers[name]:
        faults.append(f"{name} calls answered {answers.get(name)}")
print(f"calls reaching the library by phase: {counts}")
for fault in faults:
    print("  " + fault)
sys.exit(1 if faults else 0)
