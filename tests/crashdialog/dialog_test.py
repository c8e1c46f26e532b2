"""The exception dialog of a real fault, driven from outside like a user: the short and detailed
views, every page, groups opened and closed, the choices, the timers, the placement kept in
"DazideRud.ini", the report copied to the clipboard; screenshots of each view and page."""
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from dialog_probe import DIALOG, Probe, drv, ini_file  # noqa: E402

TABS = "id=1000"
PAGE_TITLE = "class=Static;id=102"
PAGE = "id=103"
MAIL = "mail=1"
PAGES = ["General Information", "Call Stack Information", "Modules Information", "Processes Information",
         "Assembler Information", "CPU Information"]


def test_short_view_and_ok(session):
    probe = Probe(session, "short", MAIL)
    message = drv(session, "text", DIALOG, "id=101")
    assert message and "Access violation" in message[0], message
    # The page area waits for the detailed view; the choices sit under the buttons.
    assert drv(session, "visible", DIALOG, TABS) == ["0"]
    for control, text, shown, checked in [("id=3000", "&Send this error via Internet", "1", "1"),
                                          ("id=4000", "&Attach a Screenshot image", "1", "1"),
                                          ("id=5000", "&Copy to Clipboard", "1", "0"),
                                          ("class=Button;id=102", "&OK", "1", None),
                                          ("class=Button;id=104", "&Details >>", "1", None),
                                          ("class=Button;id=103", "&Restart", "0", None),
                                          ("class=Button;id=105", "", "0", None)]:
        if text:
            assert drv(session, "text", DIALOG, control) == [text], control
        assert drv(session, "visible", DIALOG, control) == [shown], control
        if checked is not None:
            assert drv(session, "checked", DIALOG, control) == [checked], control
    # The screenshot box follows the send box.
    drv(session, "click", DIALOG, "id=3000")
    assert drv(session, "enabled", DIALOG, "id=4000") == ["0"]
    drv(session, "click", DIALOG, "id=3000")
    assert drv(session, "enabled", DIALOG, "id=4000") == ["1"]
    session.screenshot("dialog-short", DIALOG)
    drv(session, "press", DIALOG, "102")
    result = probe.finish()
    # It painted before its 1 ms timer: it was not ended as unpainted, and no warning came.
    assert result["DialogFailed"] == "0" and not any(k.startswith("Warning") for k in result), result
    assert result["SendChosen"] == "1" and result["AttachScreenshotChosen"] == "1", result
    assert result["CopyChosen"] == "0" and result["CancelChosen"] == "0" and result["DialogType"] == "0", result


def test_detailed_view_pages_and_copy(session):
    ini = ini_file()
    if ini:
        ini.unlink()
    probe = Probe(session, "detailed", MAIL, "support=http://127.0.0.1:9/support")
    drv(session, "press", DIALOG, "104")
    assert drv(session, "text", DIALOG, "class=Button;id=104") == ["<< &Details"]
    assert drv(session, "visible", DIALOG, TABS) == ["1"]
    assert drv(session, "text", DIALOG, "id=101") == [
        "An error has occurred during program execution.", "Please read the following information for further details."]
    for tab, title in enumerate(PAGES):
        drv(session, "tab", DIALOG, TABS, str(tab))
        deadline = time.monotonic() + 10
        while drv(session, "text", DIALOG, PAGE_TITLE) != [title]:
            assert time.monotonic() < deadline, title
            time.sleep(0.1)
        session.screenshot(f"dialog-page-{tab}", DIALOG)
        if tab == 0:
            # The version line teal and bold, a field number red, its value blue.
            assert drv(session, "charformat", DIALOG, PAGE, "DazideRud 6.0.20") == ["006464 1"]
            assert drv(session, "charformat", DIALOG, PAGE, "D1A1") == ["0000A0 0"]
        if tab == 1:
            rows = drv(session, "rows", DIALOG, PAGE)
            assert rows[0].startswith("Exception Thread: ID="), rows
            assert any("DialogProbe.cpp" in row and "ReadNull" in row for row in rows), rows
            assert any(row.startswith("Calling Thread: ID=") for row in rows), rows
            # Beside the sign nothing happens; on the sign the group closes and opens again.
            drv(session, "rowclick", DIALOG, PAGE, "0", "120")
            assert drv(session, "rows", DIALOG, PAGE) == rows
            drv(session, "rowclick", DIALOG, PAGE, "0", "6")
            # The creating thread's group sits inside the thread's own: both close.
            assert wait_rows(session, lambda r: len(r) < len(rows)) == rows[:1]
            session.screenshot("dialog-callstack-closed", DIALOG)
            drv(session, "rowclick", DIALOG, PAGE, "0", "6")
            assert wait_rows(session, lambda r: len(r) == len(rows)) == rows
        if tab == 2:
            rows = drv(session, "rows", DIALOG, PAGE)
            probe_row = next(r for r in rows if "\tdialog_probe.exe\t" in r)
            cells = probe_row.split("\t")
            assert cells[0] == "00400000" and cells[4].endswith(" Kb") and cells[6].endswith("bin"), cells
        if tab == 3:
            rows = drv(session, "rows", DIALOG, PAGE)
            assert any("\tdialog_probe.exe\t" in r for r in rows), rows
        if tab == 4:
            assert drv(session, "charformat", DIALOG, PAGE, "EXCEPTION") == ["505050 0"]
        if tab == 5:
            assert drv(session, "charformat", DIALOG, PAGE, "EAX") == ["000000 0"]
    drv(session, "tab", DIALOG, TABS, "0")
    drv(session, "click", DIALOG, "id=5000")
    drv(session, "press", DIALOG, "102")
    result = probe.finish()
    assert result["CopyChosen"] == "1", result
    # The placement and the column widths went to the INI file.
    ini = ini_file()
    assert ini, "no DazideRud.ini"
    text = ini.read_text()
    for key in ("Width=", "Height=", "WindowsState=1", "Col0=", "ColMod6=", "ColPro7="):
        assert key in text, (key, text)


def test_copy_puts_the_report_on_the_clipboard(session):
    # Through the running facility: the report its handler built is on the clipboard when the user
    # ticked the box, and only then; each run's failure carries a word of its own.
    for ticked in (True, False):
        token = f"pedido-{os.getpid()}-{int(time.time() * 1000)}"
        probe = Probe(session, f"copy-{ticked}", "handler=1", "token=" + token)
        if ticked:
            drv(session, "click", DIALOG, "id=5000")
        drv(session, "press", DIALOG, "102")
        result = probe.finish()
        assert result["CopyChosen"] == ("1" if ticked else "0"), result
        clipboard = "\n".join(drv(session, "clipboard"))
        assert (token in clipboard) == ticked, (ticked, clipboard[:300])
        if ticked:
            assert clipboard.startswith("DazideRud 6.0.20") and "Call Stack Information" in clipboard, clipboard[:300]


def test_the_programs_own_message_is_shown_and_the_report_keeps_the_failures(session):
    # The program sets the message its users read; the report it would send keeps what failed.
    token = f"pedido-{os.getpid()}-{int(time.time() * 1000)}"
    custom = "N\u00e3o foi poss\u00edvel gravar o pedido. Avise o suporte."
    probe = Probe(session, "custom", "handler=1", "token=" + token, "custom=" + custom)
    assert drv(session, "text", DIALOG, "id=101") == [custom]
    session.screenshot("dialog-custom-message", DIALOG)
    drv(session, "click", DIALOG, "id=5000")
    drv(session, "press", DIALOG, "102")
    assert probe.finish()["CopyChosen"] == "1"
    clipboard = drv(session, "clipboard")
    message = [line.split(": ", 1)[1] for line in clipboard if line.lstrip().startswith("2.6 ")]
    assert message == [f"Pedido recusado: {token}."], "\n".join(clipboard)[:900]


def wait_title(session, title):
    deadline = time.monotonic() + 10
    while drv(session, "text", DIALOG, PAGE_TITLE) != [title]:
        assert time.monotonic() < deadline, (title, drv(session, "text", DIALOG, PAGE_TITLE))
        time.sleep(0.1)


def test_call_stack_row_sends_its_place(session):
    probe = Probe(session, "source", MAIL, "switches=415")
    drv(session, "tab", DIALOG, TABS, "1")
    wait_title(session, PAGES[1])
    rows = drv(session, "rows", DIALOG, PAGE)
    row = next(i for i, r in enumerate(rows) if r.split("\t")[5])
    cells = rows[row].split("\t")
    # No development environment started the probe: the place goes to the slot of process 0.
    ready = session.work / "slot.ready"
    ready.unlink(missing_ok=True)
    with tempfile.TemporaryFile() as out:
        listener = subprocess.Popen(["wine", str(session.bin / "driver.exe"), "mailslot", "DazideRud0", "20000",
                                     "Z:" + str(ready).replace("/", "\\")],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not ready.exists():
            assert time.monotonic() < deadline and listener.poll() is None, "no mailslot"
            time.sleep(0.05)
        drv(session, "rowactivate", DIALOG, PAGE, str(row))
        assert listener.wait(timeout=40) == 0
        out.seek(0)
        message = bytes.fromhex(out.read().decode().strip())
    assert len(message) == 376, len(message)
    field = lambda at: message[at:at + 90].split(b"\0")[0].decode("cp1252")
    line, value = struct.unpack_from("<ii", message, 360)
    assert message[0] == 0 and field(90) == cells[2] and field(180) == cells[3] and field(270) == cells[4], cells
    assert f"{line}[{value}]" == cells[5], (line, value, cells)
    drv(session, "press", DIALOG, "102")
    probe.finish()


def test_options_choose_the_look_and_first_page(session):
    # The themed look draws its own caption; a first page beyond the table opens on "General".
    probe = Probe(session, "themed", MAIL, f"switches={399 | 64}", "first=9")
    session.screenshot("dialog-themed-short", DIALOG)
    drv(session, "press", DIALOG, "104")
    wait_title(session, PAGES[0])
    session.screenshot("dialog-themed-detailed", DIALOG)
    drv(session, "press", DIALOG, "102")
    probe.finish()
    for log, first, title, third in [("16", "4", PAGES[0], PAGES[2]), ("32", "4", PAGES[4], PAGES[4]),
                                     ("48", "5", PAGES[5], PAGES[2])]:
        probe = Probe(session, f"first-{log}-{first}", MAIL, "switches=415", f"log={log}", f"first={first}")
        wait_title(session, title)
        drv(session, "tab", DIALOG, TABS, "2")
        wait_title(session, third)
        drv(session, "press", DIALOG, "102")
        probe.finish()


def wait_rows(session, condition):
    deadline = time.monotonic() + 10
    while True:
        rows = drv(session, "rows", DIALOG, PAGE)
        if condition(rows):
            return rows
        assert time.monotonic() < deadline, rows
        time.sleep(0.1)


def test_saved_placement_is_made_fit(session):
    # A placement saved minimised and on a monitor that is gone reopens normal, on screen.
    probe = Probe(session, "placement-seed", MAIL, "switches=415")
    drv(session, "press", DIALOG, "102")
    probe.finish()
    ini = ini_file()
    text = ini.read_text()
    lines = [l for l in text.splitlines() if not l.startswith(("Left=", "Top=", "WindowsState=", "Width="))]
    lines.insert(lines.index("[Coordinates]") + 1, "Left=-4000\r\nTop=-3000\r\nWidth=90\r\nWindowsState=6")
    ini.write_text("\n".join(lines) + "\n")
    probe = Probe(session, "placement", MAIL, "switches=415")
    left, top, right, bottom, iconic = map(int, drv(session, "rect", DIALOG)[0].split())
    assert iconic == 0 and left >= 0 and top >= 0 and right <= 1280 and bottom <= 1024, (left, top, right, bottom)
    # Never narrower than the detailed view's layout.
    assert right - left >= 466, (left, right)
    session.screenshot("dialog-placement", DIALOG)
    drv(session, "press", DIALOG, "102")
    probe.finish()
    ini_file().unlink()


def test_choices(session):
    cases = [
        # name, probe options, button, expected flags, event
        ("escape", [MAIL], "escape", {"CancelChosen": "1", "SendChosen": "0", "CopyChosen": "0"}, None),
        ("terminate", [MAIL, "terminate=1", "errors=5", "threshold=3"], "103", {"TerminateChosen": "1"}, "TerminateAction"),
        ("cancelled-terminate", [MAIL, "terminate=1", "errors=5", "keep=1"], "103", {"TerminateChosen": "0"},
         "TerminateAction"),
        ("custom", [MAIL, "switches=911", "customclose=1"], "105", {"TerminateChosen": "0"}, "CustomButton"),
        ("no-delivery", ["switches=399"], "102", {"StoredSwitches": "399"}, None),
        ("send-off", [MAIL], "send-off", {"SendChosen": "0", "StoredSwitches": str(399 & ~1)}, None),
    ]
    for name, options, button, expected, event in cases:
        probe = Probe(session, name, *options)
        if name == "terminate":
            assert drv(session, "text", DIALOG, "class=Button;id=103") == ["&Terminate"]
        if name == "custom":
            assert drv(session, "text", DIALOG, "class=Button;id=105") == ["&Help"]
        if name == "no-delivery":
            assert drv(session, "visible", DIALOG, "id=3000") == ["0"]
            assert drv(session, "visible", DIALOG, "id=4000") == ["0"]
            session.screenshot("dialog-no-delivery", DIALOG)
        if button == "send-off":
            drv(session, "click", DIALOG, "id=3000")
            button = "102"
        if button == "escape":
            drv(session, "key", DIALOG, "class=Button;id=102", "27")
        else:
            drv(session, "press", DIALOG, button)
        result = probe.finish()
        for key, value in expected.items():
            assert result.get(key) == value, (name, key, result)
        if event:
            assert event in result, (name, result)
        # The dialog is not shown again after a cancelled termination.
        session.driver("gone", DIALOG, "2000")


def test_timers(session):
    # Auto-close after two seconds without input.
    started = time.monotonic()
    probe = Probe(session, "autoclose", MAIL, "autoclose=2")
    session.driver("gone", DIALOG, "15000")
    assert time.monotonic() - started >= 2
    result = probe.finish()
    assert result["DialogType"] == "0" and result["DialogFailed"] == "0", result
    # The program's own older window takes the foreground: the dialog comes back to the front.
    looked = session.work / "front.txt.front"
    looked.unlink(missing_ok=True)
    probe = Probe(session, "front", MAIL, "steal=1")
    # Closed only once the program has seen whether the dialog came back to the front.
    deadline = time.monotonic() + 30
    while not looked.exists():
        assert time.monotonic() < deadline and probe.process.poll() is None, "the foreground was never taken"
        time.sleep(0.05)
    drv(session, "press", DIALOG, "102")
    result = probe.finish()
    assert result["FrontKept"] == "1", result


def test_the_handler_restores_a_minimised_main_window(session):
    # Through the running facility, the program's main window minimised when it fails: it is
    # restored on the failing thread before the dialog shows, and left alone where nothing of the
    # failure shows on the desktop: a mail that goes without its send dialog or a screenshot, and
    # a console program, whose report goes to its console.
    # name, program, arguments, a dialog shows, restored
    cases = [
        ("restore", "dialog_probe.exe", [], True, True),
        ("restore-silent-mail", "dialog_probe.exe", ["kind=0", "mail=2", "sendswitches=0"], False, False),
        ("restore-console", "dialog_probe_console.exe", [], False, False),
    ]
    for name, exe, args, dialog, restored in cases:
        probe = Probe(session, name, "handler=1", "minimised=1", *args, dialog=dialog, exe=exe)
        if dialog:
            drv(session, "press", DIALOG, "102")
        result = probe.finish()
        assert result["MainWindowRestored"] == ("1" if restored else "0"), (name, result)
        if restored:
            assert result["RestoredOnFailingThread"] == "1" and result["DialogUpAtRestore"] == "0", (name, result)


def test_forced_detailed_second_showing_and_busy_thread(session):
    probe = Probe(session, "twice", MAIL, "twice=1", "busy=1")
    drv(session, "press", DIALOG, "102")
    # The second showing opens in the detailed view without a Details button.
    deadline = time.monotonic() + 10
    while drv(session, "visible", DIALOG, TABS) != ["1"]:
        assert time.monotonic() < deadline
        time.sleep(0.1)
    assert drv(session, "visible", DIALOG, "class=Button;id=104") == ["0"]
    session.screenshot("dialog-forced-detailed", DIALOG)
    drv(session, "press", DIALOG, "102")
    result = probe.finish()
    assert result["BusyThreadRuns"] == "1" and result["DialogFailed"] == "0", result


if __name__ == "__main__":
    e2e.run_tests("crash_dialog_e2e", [
        test_short_view_and_ok,
        test_detailed_view_pages_and_copy,
        test_copy_puts_the_report_on_the_clipboard,
        test_the_programs_own_message_is_shown_and_the_report_keeps_the_failures,
        test_saved_placement_is_made_fit,
        test_choices,
        test_timers,
        test_the_handler_restores_a_minimised_main_window,
        test_forced_detailed_second_showing_and_busy_thread,
        test_call_stack_row_sends_its_place,
        test_options_choose_the_look_and_first_page,
    ])
