"""Failures of the crash facility itself, in a probe run under a debugger of the test's own: the
internal-error box (driven from outside, its screenshot kept), the file beside the program, the
debugger output, and the original failure that the facility was reporting when it failed, which
the program's own handling must still show. Places are held to addr2line and bytes to objdump."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402

SOURCE = pathlib.Path(sys.argv[2])
MAPI_STUB = pathlib.Path(sys.argv[3])
BOX = "class=#32770;caption=Probably internal bug"
PROGRAM_BOX = "class=#32770;caption=Internal Probe"


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def fault_line(name):
    for number, line in enumerate(SOURCE.read_text().splitlines(), 1):
        if f"// FAULT: {name}" in line:
            return number
    raise AssertionError(f"no FAULT: {name} in {SOURCE}")


def probe_copy(session, row):
    folder = session.work / "internal" / row
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    exe = folder / "internal_probe.exe"
    shutil.copy2(session.bin / "internal_probe.exe", exe)
    return exe


def start(session, exe, args, debugged=True):
    if not debugged:
        return session.start(exe, args)
    output = exe.parent / "debug-output.txt"
    return session.start(session.bin / "debug_run.exe", [windows_path(output), windows_path(exe), *args])


def addr2line(exe, address):
    """The outermost function at the address and its line (a report names the function that
    code was inlined into)."""
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", str(exe), "-f", "-C", "-i", f"0x{address:x}"],
                         capture_output=True, text=True, check=True)
    function, place = run.stdout.splitlines()[-2:]
    return function, place


def code_bytes(exe, address, count):
    # Whole 16-byte lines, so that every line has its four full groups of hex digits.
    start, stop = address & ~15, (address + count + 15) & ~15
    run = subprocess.run(["i686-w64-mingw32-objdump", "-s", f"--start-address=0x{start:x}",
                          f"--stop-address=0x{stop:x}", str(exe)], capture_output=True, text=True, check=True)
    data = b""
    for line in run.stdout.splitlines():
        match = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{8} ){3}[0-9a-f]{8})  ", line)
        if match:
            data += bytes.fromhex(match.group(1).replace(" ", ""))
    return data[address - start:address - start + count]


def read_file(exe):
    path = exe.with_suffix(".log")
    assert path.exists(), f"no {path.name} beside the program"
    text = path.read_bytes().decode("cp1252")
    fields = {}
    lines = text.split("\r\n")
    for line in lines:
        if len(line) > 11 and line[10] == ":":
            fields[line[:10].strip()] = line[12:]
    stack_start = next(i for i, line in enumerate(lines) if line.startswith("Call Stack: "))
    stack = [lines[stack_start][12:]] + [line for line in lines[stack_start + 1:] if line]
    return fields, stack, lines[stack_start + 1:]


PLACE = re.compile(r"^\$([0-9A-F]{8}) - \[([0-9A-F]{8})\] (\S+)(?: - (.*?) - (.*?) - (.*?) - (\d+)\[(\d+)\])?$")


def check_place(exe, text, what):
    """An address with its module and place, as addr2line places that address."""
    match = PLACE.match(text.strip())
    assert match, f"{what}: {text!r}"
    address = int(match.group(1), 16)
    if match.group(4) is None:
        return address, None
    assert match.group(3).lower() == exe.name.lower(), text
    function, place = addr2line(exe, address)
    unit, procedure, line = match.group(4), match.group(6), int(match.group(7))
    assert place.split(":")[0].endswith(unit), (what, text, place)
    assert int(place.split(":")[1].split()[0]) == line, (what, text, place)
    # A stdcall name keeps its "@N" and addr2line leaves such names mangled.
    assert procedure.split("::")[-1].lstrip("_").split("@")[0] in function, (what, text, function)
    return address, function


def check_file(exe, section, last_exception, class_name, message, fault):
    fields, stack, continuation = read_file(exe)
    assert fields["Version"] == "6.0.20", fields
    assert fields["Section"] == section, fields
    assert fields["LastExcept"] == last_exception, fields
    assert fields["Exception"] == class_name, fields
    assert fields["Message"] == message, fields
    address, function = check_place(exe, fields["Address"], "address line")
    _, place = addr2line(exe, address)
    assert place.endswith(f"{SOURCE.name}:{fault}") or f"{SOURCE.name}:{fault} " in place, (place, fault)
    dump = bytes(int(item[1:], 16) for item in fields["Dump"].split(" "))
    assert dump == code_bytes(exe, address, 32), fields["Dump"]
    # One line per call, each line after the first indented by 12 blanks, numbered from 00.
    assert all(line.startswith(" " * 12) for line in continuation if line), continuation
    functions = []
    for number, line in enumerate(stack):
        index, rest = line.strip().split(" ", 1)
        assert int(index, 16) == number, stack
        _, function = check_place(exe, rest, f"call stack line {number}")
        functions.append(function or "")
    return address, functions


def check_debug_output(exe, section, address, message):
    lines = (exe.parent / "debug-output.txt").read_text("cp1252").splitlines()
    expected = f'[ERROR] - Section: {section} - Address: {address:08X} - Message: "{message}"'
    assert expected in lines, lines


def test_failing_event_in_the_handler(session):
    exe = probe_copy(session, "event")
    process = start(session, exe, ["event"])
    assert session.driver("wait", BOX, timeout_ms=30000) == ["Probably internal bug"]
    text = session.driver("text", BOX)
    assert "\n".join(text) == ("Error: 'The notify event failed'\n\nThis is an internal DazideRud bug.\n"
                               "Do you want to send the bug information to DazideRud author?"), text
    shot = session.screenshot("internal-error-box", BOX)
    print(f"screenshot: {shot}")
    # Written before the question is asked.
    address, functions = check_file(exe, "706", "EProbeFailure", "EProbeEventFailure", "The notify event failed",
                                    fault_line("event"))
    assert any("HandleExceptionCentral" in function for function in functions), functions
    session.driver("press", BOX, "No")
    # The failure the facility was reporting still reaches the program's own handling.
    assert session.driver("wait", PROGRAM_BOX, timeout_ms=20000) == ["Internal Probe"]
    assert session.driver("text", PROGRAM_BOX) == ["The original failure"]
    session.driver("press", PROGRAM_BOX, "OK")
    assert session.wait_exit(process, timeout=30) == 0
    check_debug_output(exe, "706", address, "The notify event failed")


def test_failing_dialog_is_a_warning(session):
    """The exception dialog fails: a warning for the debugger, with the dialog's failure, not an
    internal error; the user never saw the failure, so the program's own handling shows it."""
    exe = probe_copy(session, "dialog")
    process = start(session, exe, ["dialog", "1500"])
    assert session.driver("wait", PROGRAM_BOX, timeout_ms=30000) == ["Internal Probe"]
    assert session.driver("text", PROGRAM_BOX) == ["The original failure"]
    session.driver("press", PROGRAM_BOX, "OK")
    assert session.wait_exit(process, timeout=30) == 0
    assert not exe.with_suffix(".log").exists(), "an internal error was reported"
    output = (exe.parent / "debug-output.txt").read_text("cp1252")
    match = re.search(r'^\[WARNING\] - Code: eeShowError - Address: ([0-9A-F]{8}) - Message: "\[GUI\] The dialog failed"$',
                      output, re.M)
    assert match, output
    _, place = addr2line(exe, int(match.group(1), 16))
    assert place.endswith(f"{SOURCE.name}:{fault_line('dialog')}") or f"{SOURCE.name}:{fault_line('dialog')} " in place, \
        place


def test_unanswered_box_closes_by_itself(session):
    exe = probe_copy(session, "timeout")
    process = start(session, exe, ["event", "1500"])
    assert session.driver("wait", BOX, timeout_ms=30000) == ["Probably internal bug"]
    started = time.monotonic()
    assert session.driver("wait", PROGRAM_BOX, timeout_ms=20000) == ["Internal Probe"]
    assert time.monotonic() - started < 15
    session.driver("press", PROGRAM_BOX, "OK")
    assert session.wait_exit(process, timeout=30) == 0
    assert exe.with_suffix(".log").exists()


def test_without_debugger_nothing_is_shown(session):
    exe = probe_copy(session, "plain")
    process = start(session, exe, ["event"], debugged=False)
    assert session.driver("wait", PROGRAM_BOX, timeout_ms=30000) == ["Internal Probe"]
    assert session.driver("text", PROGRAM_BOX) == ["The original failure"]
    code, _ = session.driver("wait", BOX, "200", check=False)
    assert code == 1, "an internal-error box without a debugger"
    session.driver("press", PROGRAM_BOX, "OK")
    assert session.wait_exit(process, timeout=30) == 0
    assert not exe.with_suffix(".log").exists()


def test_failing_guarded_step_and_manual_sending(session):
    exe = probe_copy(session, "guard")
    process = start(session, exe, ["guard"])
    assert session.driver("wait", BOX, timeout_ms=30000) == ["Probably internal bug"]
    assert session.driver("text", BOX)[0] == "Error: 'The guarded step failed'"
    fields, _, _ = read_file(exe)
    match = re.fullmatch(r"Probe\.Init \(Address: ([0-9A-F]{8})\)", fields["Section"])
    assert match, fields
    address, _ = check_file(exe, fields["Section"], "", "EProbeFailure", "The guarded step failed",
                            fault_line("guard"))
    assert int(match.group(1), 16) == address, (fields["Section"], address)
    # No mail client is wired to the probe: the user is told which file to send.
    session.driver("press", BOX, "Yes")
    deadline = time.monotonic() + 20
    while True:
        text = session.driver("text", BOX, check=False)[1]
        if text and text[0].startswith("The bug information could not be sent."):
            break
        assert time.monotonic() < deadline, text
        time.sleep(0.2)
    assert f'"{windows_path(exe.with_suffix(".log"))}"'.lower() in "\n".join(text).lower(), text
    shot = session.screenshot("internal-error-manual", BOX)
    print(f"screenshot: {shot}")
    session.driver("press", BOX, "OK")
    assert session.wait_exit(process, timeout=30) == 0


# Where the report building stood, in the order it passes: the handler's report step, then the
# builder's own stages.
REPORT_STAGES = ["702", "7021", "7022", "702200", "7027", "7028", "7029", "7030", "7031", "7032", "7033", "702233",
                 "7034", "7035", "7036", "7037", "7038", "7039", "7040"]


def test_failure_while_building_names_the_stage(session):
    """Out of memory at points spread over the report's building: each internal error names the
    stage it came from, the stages follow the order of building, and the original failure still
    reaches the program's own handling."""
    exe = probe_copy(session, "stage")
    process = start(session, exe, ["stage", "0"], debugged=False)
    assert session.wait_exit(process, timeout=60) == 0
    total = int((exe.parent / "allocations.txt").read_text())
    assert total > 100, total
    seen = []
    for k in range(1, 24):
        point = max(1, total * k // 24)
        exe.with_suffix(".log").unlink(missing_ok=True)
        process = start(session, exe, ["stage", str(point), "300"])
        assert session.driver("wait", PROGRAM_BOX, timeout_ms=30000) == ["Internal Probe"]
        assert session.driver("text", PROGRAM_BOX) == ["The original failure"]
        session.driver("press", PROGRAM_BOX, "OK")
        assert session.wait_exit(process, timeout=30) == 0
        if not exe.with_suffix(".log").exists():
            continue  # the refused allocation was one a step may do without
        fields, _, _ = read_file(exe)
        assert fields["Section"] in REPORT_STAGES, (point, fields["Section"])
        seen.append(fields["Section"])
    print(f"stages of the refused allocations: {seen}")
    positions = [REPORT_STAGES.index(section) for section in seen]
    assert positions == sorted(positions), seen
    assert len({s for s in seen if s != "702"}) >= 3, seen


class StubMailClient:
    """The stub MAPI library of the mail tests as the prefix's mail client while the test runs;
    the key is put back as it was afterwards."""
    KEY = r"HKCU\Software\Clients\Mail"

    def __init__(self, record):
        self.saved = pathlib.Path(tempfile.mkstemp(suffix=".reg")[1])
        self.had = self.reg("export", self.KEY, windows_path(self.saved), "/y").returncode == 0
        self.reg("add", self.KEY, "/ve", "/d", "QuintaraStub", "/f")
        self.reg("add", self.KEY + r"\QuintaraStub", "/v", "DLLPath", "/d", windows_path(MAPI_STUB), "/f")
        os.environ["MAPI_STUB_RECORD"] = windows_path(record)

    @staticmethod
    def reg(*args):
        return subprocess.run(["wine", "reg", *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

    def close(self):
        del os.environ["MAPI_STUB_RECORD"]
        self.reg("delete", self.KEY, "/f")
        if self.had:
            self.reg("import", windows_path(self.saved))
        self.saved.unlink(missing_ok=True)


def test_yes_mails_the_file_through_the_mail_client(session):
    exe = probe_copy(session, "mail")
    record = exe.parent / "mapi-record.txt"
    client = StubMailClient(record)
    try:
        process = start(session, exe, ["mail"])
        assert session.driver("wait", BOX, timeout_ms=30000) == ["Probably internal bug"]
        session.driver("press", BOX, "Yes")
        assert session.wait_exit(process, timeout=30) == 0
    finally:
        client.close()
    lines = record.read_text("cp1252").splitlines()
    assert "subject=DazideRud 6.0.20 critical bug." in lines, lines
    assert "note=DazideRud 6.0.20 critical bug." in lines, lines
    assert any(line.startswith("recipient ") and "address=SMTP:support@example.test" in line for line in lines), lines
    files = [line for line in lines if line.startswith("file ")]
    assert len(files) == 1 and f"path={windows_path(exe.with_suffix('.log'))}".lower() in files[0].lower(), files


if __name__ == "__main__":
    e2e.run_tests("crash_internal_error", [test_failing_event_in_the_handler, test_failing_dialog_is_a_warning,
                                           test_unanswered_box_closes_by_itself,
                                           test_without_debugger_nothing_is_shown,
                                           test_failing_guarded_step_and_manual_sending,
                                           test_yes_mails_the_file_through_the_mail_client,
                                           test_failure_while_building_names_the_stage])
