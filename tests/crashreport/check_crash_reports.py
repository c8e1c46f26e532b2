#!/usr/bin/env python3
"""Runs the failing programs of report_crash (the facility and the report's own steps behind the
central handler) and reads the crash log each leaves: every log and its XML pass xmllint and
etree and agree with each other; each report names the failure's class and message, starts its
exception thread at the line marked "FAULT: <scenario>" in the program's source, lists the other
threads under their class and the loaded modules, and a repeated failure is counted in one
report. Being a console program, it prints each report after the error's introduction on its
standard output."""
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET
import subprocess

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_reports as peers  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from crash_options import option_text  # noqa: E402

# The second program is the same one built again with code and lines added above its failing
# routines.
program, moved = sys.argv[1], sys.argv[2]
source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "crashprobe", "ReportCrash.cpp")
marks = {m.group(1): n for n, line in enumerate(open(source), 1) for m in [re.search(r"// FAULT: (\w+)", line)] if m}
calls = {m.group(1): n for n, line in enumerate(open(source), 1) for m in [re.search(r"// CALL: (\w+)", line)] if m}
failures = peers.failures
fail = peers.fail

VIOLATION = r"Access violation at address [0-9A-F]{8} in module 'report_crash\.exe'\. WORD of address 00000000\."
INTRO = option_text(4, "An error has occurred during program execution.\r\n"
                       "Please read the following information for further details.") + "\r\n\r\n"
# scenario: [(class, message pattern, first routine, fault mark, count, exception thread is main)]
SCENARIOS = {
    "av_read": [("EAccessViolation", VIOLATION.replace("WORD", "Read"), "ReadNull", "av_read", "1", True)],
    "av_write": [("EAccessViolation", VIOLATION.replace("WORD", "Write"), "WriteNull", "av_write", "1", True)],
    "throw_exception": [("ECrashReportTest", re.escape('Nome inv\xe1lido: <a> & "b".'), "ThrowOwn",
                         "throw_exception", "1", True)],
    "throw_runtime": [("std::runtime_error", r"standard\.", "ThrowStandard", "throw_runtime", "1", True)],
    "thread_throw": [("ECrashReportTest", r"worker failed\.", "Execute", "thread_throw", "1", False)],
    # Caught, then handed to a boundary once its frames are gone: the stack copied at the raise.
    "boundary_catch": [("ECrashReportTest", r"caught deep down\.", "ThrowDeep", "boundary_catch", "1", True)],
    # Run twice into one log: the second run counts each failure in the first run's report.
    "handled": [("EAccessViolation", VIOLATION.replace("WORD", "Read"), "ReadNull", "av_read", "2", True),
                ("ECrashReportTest", re.escape('Nome inv\xe1lido: <a> & "b".'), "ThrowOwn", "throw_exception", "2",
                 True)],
}

with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as root:
    for scenario, expected in SCENARIOS.items():
        folder = os.path.join(root, scenario)
        os.mkdir(folder)
        printed = ""
        for _ in range(2 if scenario == "handled" else 1):
            run = subprocess.run(["wine", program, scenario, peers.winpath(folder)], capture_output=True, timeout=300)
            printed += peers.ansi(run.stdout)
        log = os.path.join(folder, "report_crash.elf")
        if not os.path.exists(log):
            fail(f"{scenario}: no log written")
            continue
        peers.xmllint(os.path.join(folder, "crash.xml"))
        doc = ET.parse(os.path.join(folder, "crash.xml")).getroot()
        reports = [peers.parse_report(r) for r in peers.split_log(peers.ansi(open(log, "rb").read()))]
        if len(reports) != len(expected) or len(doc.findall("Log")) != len(expected):
            fail(f"{scenario}: {len(reports)} reports, {len(doc.findall('Log'))} in XML, expected {len(expected)}")
            continue
        for n, (element, report, want) in enumerate(zip(doc.findall("Log"), reports, expected)):
            where = f"{scenario} report {n}"
            peers.compare(element, report, where)
            klass, message, routine, mark, count, on_main = want
            f = peers.fields(report)
            if f.get("2.5") != klass or not re.fullmatch(message, f.get("2.6", "")):
                fail(f"{where}: type {f.get('2.5')!r}, message {f.get('2.6')!r}")
            if f.get("2.8") != count or not re.fullmatch(r"[0-9A-F]{4}", f.get("2.7", "")):
                fail(f"{where}: ID {f.get('2.7')!r}, count {f.get('2.8')!r}")
            shown = [block for block in printed.split(INTRO)[1:] if re.search(r"\b2\.7 .*: " + f.get("2.7", "-"), block)]
            if not printed.startswith(INTRO) or not shown or f"2.6 " not in shown[0]:
                fail(f"{where}: the report of {f.get('2.7')!r} was not printed after the introduction: {printed[:200]!r}")
            groups = peers.threads_of(report["tables"][0])
            first = groups[0][3][0] if groups and groups[0][3] else None
            if not first or first[4] != routine or first[5].split("[")[0] != str(marks[mark]):
                fail(f"{where}: first frame {first}, expected {routine} at line {marks[mark]}")
            # The frame that called the raising routine, from the stack as the raise left it.
            caller = groups[0][3][1] if groups and len(groups[0][3]) > 1 else None
            if mark in calls and (not caller or caller[5].split("[")[0] != str(calls[mark])):
                fail(f"{where}: second frame {caller}, expected the call at line {calls[mark]}")
            attributes = peers.caption_attributes(groups[0][1])
            if (attributes["MainThread"] == "True") != on_main:
                fail(f"{where}: exception thread {groups[0][1]!r}")
            # The faulting thread's priority and name come from the system also for a thread the
            # facility did not see start.
            if not re.fullmatch(r"-?\d+", attributes["Priority"].split(" (")[0]):
                fail(f"{where}: exception thread's priority in {groups[0][1]!r}")
            if on_main and not groups[0][1].endswith("[Main] (Quintara main)"):
                fail(f"{where}: the main thread's name is missing from {groups[0][1]!r}")
            modules = {row[1].strip().lower() for row in report["tables"][1]} if len(report["tables"]) > 1 else set()
            if not {"report_crash.exe", "ntdll.dll", "kernel32.dll"} <= modules:
                fail(f"{where}: modules listed {sorted(modules)}")
            idle = [g for g in groups if g[0] == "RunningThread" and g[1].endswith("Class=(anonymous namespace)::TIdleWorker")]
            if len(idle) != 2 or any("Execute" not in [cells[4] for cells in g[3]] for g in idle):
                fail(f"{where}: waiting threads {[g[1] for g in groups]}")

    # A log that another version of the program wrote goes when the next report comes; one of this
    # version keeps growing.
    folder = os.path.join(root, "version_change")
    os.mkdir(folder)
    log = os.path.join(folder, "report_crash.elf")

    def version_run():
        subprocess.run(["wine", program, "version_change", peers.winpath(folder)], capture_output=True, timeout=300)
        reports = [peers.parse_report(r) for r in peers.split_log(peers.ansi(open(log, "rb").read()))]
        return [peers.fields(r).get("1.3") for r in reports]

    ours = version_run()
    if len(ours) != 1 or not ours[0]:
        fail(f"version_change: first run logged versions {ours}")
    else:
        with open(log, "rb") as f:
            text = f.read()
        older = text.replace(b": " + ours[0].encode("cp1252") + b"\r\n", b": 0.9.9.9\r\n", 1)
        if older == text:
            fail(f"version_change: no version {ours[0]!r} in the log")
        with open(log, "wb") as f:
            f.write(older)
        if version_run() != ours:
            fail(f"version_change: the log of version 0.9.9.9 was kept")
        if version_run() != ours * 2:
            fail("version_change: the log of this version was not kept")

# A call to where nothing is mapped: the CPU part still dumps the stack, whose first slot (at ESP)
# holds the return address into the calling routine, right behind its call; the code lines read
# "??".
returns = {m.group(1): n for n, line in enumerate(open(source), 1) for m in [re.search(r"// RETURN: (\w+)", line)] if m}
with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as folder:
    subprocess.run(["wine", program, "call_nowhere", peers.winpath(folder)], capture_output=True, timeout=300)
    log = os.path.join(folder, "report_crash.elf")
    text = peers.ansi(open(log, "rb").read()) if os.path.exists(log) else ""
    registers = dict(re.findall(r"(E[A-Z]{2}): ([0-9A-F?]{8})", text))
    dump = re.findall(r"^([0-9A-F]{8}): ([0-9A-F]{8})   ([0-9A-F]{8}): (.*)$", text, re.M)
    if len(dump) != 16 or registers.get("ESP") != (dump[0][0] if dump else None):
        fail(f"call_nowhere: stack dump {dump[:2]} of {len(dump)} lines, registers {registers}")
    else:
        run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", program, "-f", "-C", f"0x{int(dump[0][1], 16) - 1:x}"],
                             capture_output=True, text=True)
        place = run.stdout.splitlines()
        if len(place) < 2 or "CallNowhere" not in place[0] or not place[1].split(" ")[0].endswith(f":{returns['call_nowhere']}"):
            fail(f"call_nowhere: the slot at ESP holds {dump[0][1]}, at {place}")
        if dump[0][2] != "00000010" or not dump[0][3].startswith(" ?? ?? "):
            fail(f"call_nowhere: memory dump line {dump[0]}")



def first_report(built, scenario):
    """The failure's ID and the first row of its exception thread, as the log of one run holds
    them."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as folder:
        subprocess.run(["wine", built, scenario, peers.winpath(folder)], capture_output=True, timeout=300)
        log = os.path.join(folder, "report_crash.elf")
        if not os.path.exists(log):
            return None, None
        report = peers.parse_report(peers.split_log(peers.ansi(open(log, "rb").read()))[0])
    groups = peers.threads_of(report["tables"][0])
    return peers.fields(report).get("2.7"), groups[0][3][0] if groups and groups[0][3] else None


# A failure's ID names its places by their lines within their routines: lines and code added above
# them leave it as it was, while a failure in another routine has another.
ids = {}
addresses_moved = False
for scenario in ("av_read", "throw_exception"):
    (before, row), (after, moved_row) = first_report(program, scenario), first_report(moved, scenario)
    ids[scenario] = before
    if not row or not moved_row or not before or not re.fullmatch(r"[0-9A-F]{4}", before):
        fail(f"{scenario}: no report of both builds ({before!r}, {after!r})")
        continue
    line, offset = row[5].split("[")
    moved_line, moved_offset = moved_row[5].split("[")
    addresses_moved |= row[0] != moved_row[0]
    if line == moved_line or offset != moved_offset:
        fail(f"{scenario}: the second build fails at line {moved_row[5]}, the first at line {row[5]}: not the same "
             f"place moved down")
    if after != before:
        fail(f"{scenario}: ID {after!r} once lines were added above, {before!r} before")
# The code added moved the failing code of one of them at least: the ID does not hang on addresses.
if not addresses_moved:
    fail("the failing code is where it was in both builds")
other, _ = first_report(program, "av_write")
if not other or other == ids["av_read"]:
    fail(f"av_write: ID {other!r}, the same as av_read's {ids['av_read']!r}")

print("\n".join(failures) or "every failure's report names it, its frames and its threads")
sys.exit(1 if failures else 0)
