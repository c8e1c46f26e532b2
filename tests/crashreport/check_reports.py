#!/usr/bin/env python3
"""Holds the bug reports and the crash log of the report probe against tools nobody here wrote
and against the platform: every XML log passes xmllint and Python's etree, and its elements
equal the text reports parsed here on their own; the mail dates parse with email.utils; the
system values equal what the host reports through Wine; awkward names keep the tables whole;
probes adding to one log at once lose no report; a repeated failure is counted."""
import email.utils
import getpass
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

probe = sys.argv[1] if __name__ == "__main__" else None
failures = []


# The system's conversion keeps code page 1252's five unassigned bytes as the characters of the
# same number; the XML writes them so.
__import__("codecs").register_error(
    "ansi", lambda error: (chr(error.object[error.start]), error.start + 1))


def ansi(data):
    return data.decode("cp1252", errors="ansi")


def fail(text):
    failures.append(text)


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def run(*args):
    result = subprocess.run(["wine", probe, *args], capture_output=True, timeout=300)
    if result.returncode != 0:
        fail(f"{args}: exit {result.returncode} {result.stderr[-400:]!r}")


def xmllint(path):
    result = subprocess.run(["xmllint", "--noout", path], capture_output=True)
    if result.returncode != 0:
        fail(f"xmllint {path}: {result.stderr.decode(errors='replace')[:400]}")


def split_log(text):
    """The reports of a log file: pieces up to four line ends that hold a table."""
    return [piece for piece in re.split(r"(?:\r\n){4,}", text) if "-\r\n|" in piece]


def is_title(line):
    return bool(line) and line[0] != " " and line.count(":") == 1 and line.endswith(":")


def field_value(stored_lines):
    if len(stored_lines) == 1:
        return stored_lines[0].strip()
    lines = []
    for line in stored_lines:
        line = line.strip()
        lines.append("" if line == "." else line.replace(":_", ": "))
    return "\r\n".join(lines).strip()


def is_dash(line):
    return bool(line) and set(line) == {"-"}


def parse_report(text):
    """A report's parts, read from its text alone."""
    lines = text.split("\r\n")
    report = {"version": lines[0][10:], "groups": [], "tables": [], "asm": [], "cpu": None}
    tables = []
    i = 0
    while i + 1 < len(lines):
        if is_dash(lines[i]) and lines[i + 1].startswith("|"):
            end = i + 2
            while end < len(lines) and not (is_dash(lines[end]) and (end + 1 == len(lines) or lines[end + 1] == "")):
                end += 1
            tables.append((i + 1, end))
            i = end
        i += 1
    general_end = tables[0][0] - 2
    group = None
    i = 1
    while i < general_end:
        line = lines[i]
        m = re.match(r"  (\d+)\.(\d+) (.*?): (.*)$", line)
        if is_title(line):
            group = {"label": line[:-1], "fields": []}
        elif m and group is not None:
            stored = [m.group(4)]
            while i + 1 < general_end and lines[i + 1].startswith("   "):
                i += 1
                stored.append(lines[i])
            if not group["fields"]:
                group["id"] = m.group(1)
                report["groups"].append(group)
            group["fields"].append((f"{m.group(1)}.{m.group(2)}", m.group(3).strip(), field_value(stored)))
        i += 1
    for title_row, end in tables:
        report["tables"].append([line[1:-1].split("|") for line in lines[title_row + 2:end] if line.startswith("|")])
    eax = next((k for k in range(len(lines)) if lines[k].startswith("EAX: ")), None)
    if eax is not None:
        dash = eax - 3
        while dash > 0 and not is_dash(lines[dash]):
            dash -= 1
        report["asm"] = [line for line in lines[dash + 1:eax - 2] if line.strip()]
        regs = dict(re.findall(r"(E[A-Z]{2}): (\S+(?: {4})?)", "\n".join(lines[eax:eax + 4])))
        dump = [line for line in lines[eax + 7:] if len(line) >= 31 and line[8:10] == ": " and line[29:31] == ": "]
        report["cpu"] = (regs, dump)
    return report


def threads_of(rows):
    """Thread groups of the call-stack rows: (kind, caption, parent index, lines)."""
    groups = []
    after_empty = False
    top = None
    for cells in rows:
        if len(cells) == 1:
            text = cells[0].strip()
            if not text:
                after_empty = True
            elif not is_dash(text):
                kind = "ExceptionThread" if top is None else "RunningThread" if after_empty else "CallingThread"
                parent = None if top is None or after_empty else top
                groups.append([kind, text, parent, []])
                if parent is None:
                    top = len(groups) - 1
                after_empty = False
        elif len(cells) >= 6:
            groups[-1][3].append([c.strip() for c in cells])
    return groups


def caption_attributes(caption):
    parts = caption.split(";")
    parts[0] = parts[0].split(": ", 1)[-1]
    values = {}
    main = False
    for part in parts:
        part = part.strip()
        if "=" in part:
            name, value = part.split("=", 1)
            values[name.strip()] = value.strip()
        elif part.startswith("["):
            main = True
    return {"ID": values.get("ID", ""), "Priority": values.get("Priority", ""), "Class": values.get("Class", ""),
            "MainThread": "True" if main else "False"}


def compare(log, report, where):
    if log.get("Version") != report["version"]:
        fail(f"{where}: version {log.get('Version')!r}")
    xml_groups = log.find("General").findall("Group")
    if len(xml_groups) != len(report["groups"]):
        fail(f"{where}: {len(xml_groups)} groups in XML, {len(report['groups'])} in text")
    for xg, tg in zip(xml_groups, report["groups"]):
        if (xg.get("ID"), xg.get("Label")) != (tg["id"], tg["label"]):
            fail(f"{where}: group {xg.attrib} against {tg['id']} {tg['label']}")
        for xl, tl in zip(xg.findall("Line"), tg["fields"]):
            if (xl.get("ID"), xl.get("Label"), xl.get("Value")) != tl:
                fail(f"{where}: field {xl.attrib} against {tl}")
        if len(xg.findall("Line")) != len(tg["fields"]):
            fail(f"{where}: group {tg['label']} field count")
    stack = log.find("CallStack")
    xml_threads = []
    for top in stack:
        xml_threads.append((top, None))
        xml_threads.extend((child, top) for child in top if child.tag != "Line")
    text_threads = threads_of(report["tables"][0])
    if len(xml_threads) != len(text_threads):
        fail(f"{where}: {len(xml_threads)} thread groups in XML, {len(text_threads)} in text")
    for (element, parent), (kind, caption, _, rows) in zip(xml_threads, text_threads):
        if element.tag != kind or element.attrib != caption_attributes(caption):
            fail(f"{where}: thread {element.tag} {element.attrib} against {kind} {caption!r}")
        lines = element.findall("Line")
        if len(lines) != len(rows):
            fail(f"{where}: {caption!r}: {len(lines)} lines against {len(rows)}")
        for line, cells in zip(lines, rows):
            number, _, offset = cells[5].partition("[")
            procedure = "_" + cells[4][1:] if cells[4].startswith("@") else cells[4]
            expected = {"Address": cells[0], "Module": cells[1], "Unit": cells[2], "Class": cells[3],
                        "Procedure": procedure, "Number": number, "Offset": offset.rstrip("]")}
            if line.attrib != expected:
                fail(f"{where}: line {line.attrib} against {expected}")
    for tag, row_tag, index, names in (
            ("Modules", "Module", 1, ["Handle", "Name", "Description", "Version", "Size", "Modified", "Path"]),
            ("Processes", "Process", 2, ["ID", "Name", "Description", "Version", "Memory", "Priority", "Threads",
                                         "Path"])):
        rows = report["tables"][index] if len(report["tables"]) > index else []
        elements = log.find(tag).findall(row_tag)
        if [e.attrib for e in elements] != [dict(zip(names, (c.strip() for c in r))) for r in rows]:
            fail(f"{where}: {tag} differ ({len(elements)} against {len(rows)} rows)")
    asm = [(e.get("Address"), e.get("Command"), e.get("Comment")) for e in log.find("Assembler")]
    expected_asm = []
    for line in report["asm"]:
        code, _, comment = line.partition(";")
        expected_asm.append((code[:8].strip(), code[8:].strip(), comment.strip()))
    if asm != expected_asm:
        fail(f"{where}: assembler {asm} against {expected_asm}")
    cpu = log.find("CPU")
    if report["cpu"]:
        regs, dump = report["cpu"]
        if cpu.find("Registers").attrib != {k: v.strip() for k, v in regs.items()}:
            fail(f"{where}: registers {cpu.find('Registers').attrib} against {regs}")
        slots = [(e.get("Address"), e.get("Value")) for e in cpu.find("Stack")]
        if slots != [(d[0:8], d[10:18]) for d in dump]:
            fail(f"{where}: stack lines differ")
        bytes_ = [(e.get("Address"), e.get("Bytes"), e.get("Chars")) for e in cpu.find("MemoryDump")]
        if bytes_ != [(d[21:29], d[31:79].strip(), d[80:]) for d in dump]:
            fail(f"{where}: dump lines differ")


def check_log(folder, expected_reports):
    xml_path = os.path.join(folder, "crash.xml")
    xmllint(xml_path)
    doc = ET.parse(xml_path).getroot()
    reports = split_log(ansi(open(os.path.join(folder, "crash.log"), "rb").read()))
    if len(reports) != expected_reports or len(doc.findall("Log")) != expected_reports:
        fail(f"{folder}: {len(reports)} reports in the log, {len(doc.findall('Log'))} in XML, {expected_reports} written")
    parsed = [parse_report(r) for r in reports]
    for n, (log, report) in enumerate(zip(doc.findall("Log"), parsed)):
        compare(log, report, f"report {n}")
    return parsed


def fields(report):
    return {key: value for group in report["groups"] for key, _, value in group["fields"]}


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as folder:
        run("reports", winpath(folder))
        written = sorted(f for f in os.listdir(folder) if f.startswith("report_"))
        parsed = check_log(folder, len(written))
        for name, report in zip(written, parsed):
            text = ansi(open(os.path.join(folder, name), "rb").read())
            if parse_report(text) != report:
                fail(f"{name} differs from its copy in the log")
        now = time.time()
        for n, report in enumerate(parsed):
            f = fields(report)
            dates = {key: email.utils.parsedate_tz(f.get(key, "")) for key in ("1.1", "2.1", "1.5") if f.get(key)}
            for key, date in dates.items():
                if not date:
                    fail(f"report {n}: {key} {f[key]!r} does not parse")
            if "2.1" in dates and dates["2.1"] and abs(email.utils.mktime_tz(dates["2.1"]) - now) > 300:
                fail(f"report {n}: exception date {f['2.1']!r} is not now")
            if dates.get("1.1") and dates.get("2.1"):
                start, raised = email.utils.mktime_tz(dates["1.1"]), email.utils.mktime_tz(dates["2.1"])
                if abs(raised - start - 3725) > 2:
                    fail(f"report {n}: start {f['1.1']!r} is not 3725 s before {f['2.1']!r}")
        first = fields(parsed[0])
        # The two access violations, read and write, and the two throws.
        expectations = [
            (0, "2.5", "EAccessViolation"), (1, "2.5", "EAccessViolation"),
            (2, "2.6", "Nome da aplica\xe7\xe3o inv\xe1lido: <x> & \"y\"\r\nsecond line ."),
            (3, "2.5", "std::runtime_error"), (3, "2.6", "Unknown error message."), (3, "1.2", None),
            (4, "2.5", "EAccessViolation"),
        ]
        for n, key, value in expectations:
            got = fields(parsed[n]).get(key)
            if value is None:
                if got is None or "1.1" in fields(parsed[n]):
                    fail(f"report {n}: hidden start date should leave 1.2 without 1.1")
            elif got != value:
                fail(f"report {n}: {key} is {got!r}, expected {value!r}")
        for n, word, address in ((0, "Read", "00000010"), (1, "Write", "00000014"), (4, "Read", "00000010")):
            message = fields(parsed[n]).get("2.6", "")
            if not re.fullmatch(rf"Access violation at address [0-9A-F]{{8}} in module 'report_probe.exe'\. {word} of "
                                rf"address {address}\.", message):
                fail(f"report {n}: message {message!r}")
        # The walked stacks of the faults: the faulting routine first, named and with its line, the
        # thread's own routine in the thread's report, and the bar of "operator|" kept out of the row.
        for n, expected in ((0, ["ReadNull", "operator\xa6", "FaultThroughOperator", "BuildReports", "main"]),
                            (4, ["ReadNull", "operator\xa6", "FaultThroughOperator", "FaultingThread"])):
            groups = threads_of(parsed[n]["tables"][0])
            rows = groups[0][3]
            procedures = [cells[4] for cells in rows]
            if procedures[:len(expected)] != expected or rows[0][2] != "ReportProbe.cpp" or not rows[0][5]:
                fail(f"report {n}: walked stack {rows[:6]}")
        # The listings of the two faults: the faulting instruction marked at the report's address, under
        # its routine's name, every instruction the one objdump finds at its address.
        for n, routine in ((0, "ReadNull"), (1, "WriteNull")):
            listing = parsed[n]["asm"]
            code = [(line[:8], line[8:].split(";")[0].split()) for line in listing if not line.startswith(";")]
            marked = [line[:8] for line in listing if "<-- EXCEPTION" in line]
            if marked != [fields(parsed[n]).get("2.2")] or not any(routine in line for line in listing if line.startswith(";")):
                fail(f"report {n}: listing {listing}")
                continue
            start, stop = int(code[0][0], 16), int(code[-1][0], 16) + 16
            dump = subprocess.run(["i686-w64-mingw32-objdump", "-d", "-M", "intel", f"--start-address={start:#x}",
                                   f"--stop-address={stop:#x}", probe], capture_output=True, text=True).stdout
            peer = {int(m.group(1), 16): m.group(2) for m in re.finditer(r"^ *([0-9a-f]+):\t(?:[0-9a-f]{2} )+[ \t]*(\w+)",
                                                                          dump, re.M)}
            for address, words in code:
                if peer.get(int(address, 16)) != words[0]:
                    fail(f"report {n}: {address} {words} where objdump has {peer.get(int(address, 16))!r}")

        main_id = caption_attributes(threads_of(parsed[0]["tables"][0])[0][1])["ID"]
        thread_id = caption_attributes(threads_of(parsed[4]["tables"][0])[0][1])["ID"]
        if main_id == thread_id:
            fail(f"the thread's fault names the main thread {main_id}")

        # The platform's own values, as the host gives them to Wine.
        host = socket.gethostname().split(".")[0].upper()[:15]
        if first.get("5.1", "").upper() != host:
            fail(f"computer name {first.get('5.1')!r}, host {host!r}")
        if first.get("3.1") != getpass.getuser():
            fail(f"user {first.get('3.1')!r}")
        mem_total = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1)) * 1024
        if abs(int(first.get("5.2", "0 Mb").split()[0]) - mem_total / 1048576) > 1:
            fail(f"total memory {first.get('5.2')!r}, host {mem_total / 1048576:.0f} Mb")
        disk = os.statvfs(os.path.dirname(probe))
        total_gb = disk.f_blocks * disk.f_frsize / 2 ** 30
        if abs(float(first.get("5.4", "0 Gb").split()[0]) - total_gb) > 0.01:
            fail(f"total disk {first.get('5.4')!r}, host {total_gb:.2f} Gb")
        free_gb = disk.f_bavail * disk.f_frsize / 2 ** 30
        if abs(float(first.get("5.5", "0 Gb").split()[0]) - free_gb) > 1:
            fail(f"free disk {first.get('5.5')!r}, host {free_gb:.2f} Gb")
        uptime = float(open("/proc/uptime").read().split()[0])
        shown = first.get("5.6", "")
        seconds = sum(int(n) * {"day": 86400, "hour": 3600, "minute": 60, "second": 1}[unit]
                      for n, unit in re.findall(r"(\d+) (day|hour|minute|second)s?", shown))
        if not shown or abs(seconds - uptime) > 300:
            fail(f"system up time {shown!r}, host {uptime:.0f} s")
        model = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
        if model and first.get("5.7") != model.group(1).strip():
            fail(f"processor {first.get('5.7')!r}, host {model.group(1)!r}")
        # The tests run in an en_US or pt_BR locale: code page 1252, character set 0.
        if first.get("6.5") != "0":
            fail(f"charset {first.get('6.5')!r}")
        version_key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
        query = subprocess.run(["wine", "reg", "query", version_key, "/v", "CurrentBuildNumber"], capture_output=True,
                               text=True).stdout
        build_number = re.search(r"CurrentBuildNumber\s+REG_SZ\s+(\d+)", query)
        if not build_number or first.get("6.2") != build_number.group(1):
            fail(f"build {first.get('6.2')!r}, registry {query.strip()!r}")
        screen = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
        size = re.search(r"dimensions:\s+(\d+)x(\d+)", screen)
        depth = re.search(r"depth of root window:\s+(\d+)", screen)
        if size and depth:
            bits = int(depth.group(1))
            allowed = {f"{size.group(1)} x {size.group(2)}, {b} bit" for b in (bits, 32 if bits == 24 else bits)}
            if first.get("5.8") not in allowed:
                fail(f"display mode {first.get('5.8')!r}, X server {allowed}")
        else:
            fail("xdpyinfo gave no screen")
        addresses = re.findall(r"inet (\d+\.\d+\.\d+\.\d+)", subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True,
                                                                              text=True).stdout)
        shown_addresses = first.get("7.1", "").split(" - ")
        for address in addresses:
            dotted = ".".join(f"{int(p):03d}" for p in address.split("."))
            if address != "127.0.0.1" and dotted not in shown_addresses:
                fail(f"IP address {address} not among {shown_addresses}")

    # Probes adding to one log at once: every report arrives.
    with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as folder:
        log = os.path.join(folder, "crash.log")
        writers = [subprocess.Popen(["wine", probe, "addlog", winpath(log), "12", tag], stderr=subprocess.PIPE)
                   for tag in ("A", "B", "C")]
        for writer in writers:
            if writer.wait(timeout=300) != 0:
                fail(f"addlog exit {writer.returncode}: {writer.stderr.read()[-300:]!r}")
        reports = split_log(ansi(open(log, "rb").read()))
        ids = sorted(fields(parse_report(r)).get("2.7") for r in reports)
        expected = sorted(f"{tag}{i}" for tag in "ABC" for i in range(12))
        if ids != expected:
            fail(f"log written at once holds {ids}, expected {expected}")
        leftovers = [f for f in os.listdir(folder) if f != "crash.log"]
        if leftovers:
            fail(f"temporary files left: {leftovers}")
        # The same failure three more times: counted in its report, not added.
        run("repeat", winpath(log), "3")
        reports = split_log(ansi(open(log, "rb").read()))
        counted = [fields(parse_report(r)) for r in reports if fields(parse_report(r)).get("2.7") == "BEEF"]
        if len(counted) != 1 or counted[0].get("2.8") != "3":
            fail(f"repeated failure: {counted}")
        if len(reports) != 5:
            fail(f"limit 5 with a repeat: {len(reports)} reports kept")

    # An older log: its reports end with what the user wrote about reproducing the failure, which
    # the XML keeps; a report of version 5.0 on has no such part.
    with tempfile.TemporaryDirectory(dir=os.environ.get("WINEPREFIX")) as folder:
        def old_report(version, tail):
            return (f"DazideRud {version}\r\n\r\nApplication:\r\n------------------\r\n  1.1 Name: p.exe\r\n\r\n"
                    "Call Stack Information:\r\n------------------------------------------\r\n"
                    "|Address |Module |Unit |Class |Procedure |Line |\r\n"
                    "------------------------------------------\r\n"
                    "|0040100A|p.exe  |a.pas|      |Run       |12[2]|\r\n"
                    "------------------------------------------\r\n\r\n"
                    "Modules Information:\r\n------------------------------------------\r\n"
                    "|Handle  |Name |Description|Version|Size|Modified|Path|\r\n"
                    "------------------------------------------\r\n"
                    "|00400000|p.exe|           |1.0    |4096|        |C:|\r\n"
                    "------------------------------------------\r\n" + tail)
        steps = "Open the list.\r\nPress <Save> & \"wait\"."
        texts = [("4.2.5", "\r\nHow to Reproduce:\r\n-----------------\r\n" + steps + "\r\n"),
                 ("4.0", "\r\n" + steps + "\r\n"), ("5.0.1", "")]
        log = os.path.join(folder, "old.log")
        with open(log, "wb") as f:
            f.write("\r\n\r\n\r\n".join(old_report(v, t) for v, t in texts).encode("cp1252") + b"\r\n\r\n\r\n")
        xml_path = os.path.join(folder, "old.xml")
        run("xml", winpath(log), winpath(xml_path))
        xmllint(xml_path)
        logs = ET.parse(xml_path).getroot().findall("Log")
        got = [(l.get("Version"), [c.tag for c in l], [c.get("Text") for c in l.findall("HoToReproduce")]) for l in logs]
        expected = [("4.2.5", ["General", "CallStack", "Modules", "HoToReproduce"], [steps]),
                    ("4.0", ["General", "CallStack", "Modules", "HoToReproduce"], [steps]),
                    ("5.0.1", ["General", "CallStack", "Modules"], [])]
        if got != expected:
            fail(f"older log as XML: {got}, expected {expected}")

    print("\n".join(failures) or "reports, logs and XML agree with the peers and the platform")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
