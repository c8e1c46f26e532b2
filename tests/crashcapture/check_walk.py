#!/usr/bin/python3
"""Holds the stack the facility walks for each known failure of crash_walk.exe against the
backtrace winedbg --auto prints for the same state: the walk shows the failing address, then
exactly the calls of winedbg's frames, in order (each return address right after the call the
walk names), and nothing else: no frame missing, no return address left over from an earlier
call, nothing past the thread's first frame.

Usage: check_walk.py BUILD_DIR CRASH_WALK.EXE
The test runs in a Wine prefix of its own whose automatic debugger is winedbg.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from winedbg_prefix import use_winedbg_prefix  # noqa: E402

FAILURES = ["throw", "virtual", "leaf", "thread"]
FRAME = re.compile(r"^\s*(?:=>)?\s*(\d+) 0x([0-9a-f]+) ")


def winedbg_frames(text):
    """The program counters of the backtrace, with the repeats of inlined frames dropped."""
    frames = []
    inside = False
    for line in text.splitlines():
        if line.startswith("Backtrace:"):
            inside = True
            continue
        if inside:
            m = FRAME.match(line)
            if not m:
                break
            pc = int(m.group(2), 16)
            if not frames or frames[-1] != pc:
                frames.append(pc)
    return frames


def check(failure, program, logs):
    run = subprocess.run(["wine", program, failure], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         errors="replace", timeout=120)
    with open(os.path.join(logs, f"{failure}.log"), "w") as log:
        log.write(run.stdout + run.stderr)
    walked = [int(line.split()[1], 16) for line in run.stdout.splitlines() if line.startswith("WALK ")]
    frames = winedbg_frames(run.stdout + run.stderr)
    shown = lambda xs: " ".join(f"{x:08x}" for x in xs)
    print(f"{failure}: walk   {shown(walked)}\n{failure}: winedbg {shown(frames)}")
    if len(frames) < 2:
        return [f"{failure}: winedbg printed no backtrace:\n{run.stdout}\n{run.stderr[-3000:]}"]
    faults = []
    if not walked or walked[0] != frames[0]:
        faults.append(f"{failure}: the walk does not start at the failing address {frames[0]:08x}")
    calls = walked[1:]
    for i, pc in enumerate(frames[1:]):
        if i >= len(calls):
            faults.append(f"{failure}: no entry for the frame returning to {pc:08x}")
        elif not 0 < pc - calls[i] <= 7:
            faults.append(f"{failure}: entry {i + 1} ({calls[i]:08x}) is not the call before {pc:08x}")
    for extra in calls[len(frames) - 1:]:
        faults.append(f"{failure}: entry {extra:08x} is no frame of winedbg's")
    return faults


def main():
    build, program = sys.argv[1], sys.argv[2]
    use_winedbg_prefix(build)
    logs = os.path.join(build, "crashwalk")
    faults = [fault for failure in FAILURES for fault in check(failure, program, logs)]
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s)")
    sys.exit(1 if faults else 0)


main()
