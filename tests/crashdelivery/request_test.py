"""A program that fails again and again, with the facility's report side behind the handler,
driven from outside: the reproduce request after the detailed dialog (its text in the report and
the log), the cases where nobody is asked, and the automatic end or restart of a program that
keeps failing, also from a delivery on a thread of its own."""
import email
import email.policy
import email.utils
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as etree
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402

REQUEST = "class=#32770;caption=Request"
# Where the SMTP peer of mail_peers.py keeps what it receives.
OUTBOX = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
BIN = pathlib.Path(sys.argv[1]).resolve() / "bin"
LABEL = "Please describe the steps to reproduce the error:"
PREFILL = 'Abri a tela de vendas e cliquei em "Gravar".'


# One debugger string a line, though a text may hold line breaks and quotes of its own: a warning
# runs to the quote that ends the output or comes before the next string.
WARNING = re.compile(r'^\[WARNING\] - Code: (\w+) - Address: ([0-9A-F]{8}) - Message: "(.*?)"\n(?=\[|\Z)',
                     re.S | re.M)


def z_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Probe:
    """The probe in a fresh folder; debugged: under the tests' own debugger, which keeps its
    debugger output in the folder's debug-output.txt."""
    def __init__(self, session, name, *args, exe="request_probe.exe", debugged=False):
        self.session = session
        self.folder = session.work / f"request-{name}"
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        arguments = ["out=" + z_path(self.folder), *args]
        if debugged:
            self.process = session.start(session.bin / "debug_run.exe",
                                         [z_path(self.debug_output()), z_path(session.bin / exe), *arguments])
        else:
            self.process = session.start(session.bin / exe, arguments)

    def debug_output(self):
        return self.folder / "debug-output.txt"

    def warnings(self):
        """(code, address, text) of each internal warning in the debugger output; a text may run
        over several lines."""
        path = self.debug_output()
        output = path.read_bytes().decode("cp1252").replace("\r\n", "\n") if path.exists() else ""
        return [(code, int(address, 16), text) for code, address, text in WARNING.findall(output)]

    def finish(self, code=0):
        assert self.session.wait_exit(self.process, timeout=60) == code, self.notes()
        return self.notes()

    def notes(self):
        path = self.folder / "notes.txt"
        return path.read_bytes().decode("cp1252").split("\r\n")[:-1] if path.exists() else []

    def report(self, number):
        return (self.folder / f"report-{number}.txt").read_bytes().decode("cp1252")

    def log(self):
        logs = list(self.folder.glob("*.elf"))
        assert len(logs) == 1, logs
        return logs[0].read_bytes().decode("cp1252")


def rect(session, control=None):
    left, top, right, bottom, _ = map(int, session.driver("rect", REQUEST, *([control] if control else []))[0].split())
    return left, top, right, bottom


def assert_layout(session):
    """The question, the text field and the button stacked inside the window without overlap;
    returns the question's height."""
    window = rect(session)
    label, field, button = (rect(session, c) for c in ("id=100", "id=101", "class=Button;id=2"))
    assert window[0] < label[0] and label[3] <= field[1] and field[3] < button[1] and button[3] < window[3], \
        (window, label, field, button)
    assert label[2] <= window[2] and field[2] <= window[2] and button[2] <= field[2], (window, label, field, button)
    return label[3] - label[1]


def request_section(report):
    """The lines of the report's "Request" section, which must sit inside the header part."""
    lines = report.split("\r\n")
    start = lines.index("Request:")
    assert set(lines[start + 1]) == {"-"}, lines[start + 1]
    end = lines.index("", start)
    assert report.index("Request:") < report.index("Call Stack Information"), report[:2000]
    return lines[start + 2:end]


def test_request_text_goes_into_the_report(session):
    probe = Probe(session, "typed")
    assert session.driver("wait", REQUEST) == ["Request"]
    assert session.driver("text", REQUEST, "id=100") == [LABEL]
    assert session.driver("text", REQUEST, "class=Button;id=2") == ["&OK"]
    assert session.driver("text", REQUEST, "id=101") in ([], [""])
    assert_layout(session)
    typed = "  Abri o cadastro de clientes.\r\nCliquei em \u201cSalvar\u201d tr\u00eas vezes:\r\n.\r\nA tela fechou.\r\n\r\n"
    session.driver("settext", REQUEST, "id=101", typed)
    session.screenshot("request-typed", REQUEST)
    session.driver("press", REQUEST, "2")
    notes = probe.finish()
    assert notes == ["asked=1", "survived=1"], notes
    # Trimmed; each line under the value column, in the page of the report (the quotes of
    # the user's keyboard included).
    section = request_section(probe.report(1))
    assert section[0] == "  7.1 Request: Abri o cadastro de clientes.", section
    assert [line.strip() for line in section[1:]] == ["Cliquei em \u201cSalvar\u201d tr\u00eas vezes:", ".",
                                                      "A tela fechou."], section
    assert "7.1 Request: Abri o cadastro de clientes." in probe.log()


def test_long_question_wraps(session):
    # A customised question of two lines: the window grows, nothing is cut or covered; also with
    # the caption the dialogs draw themselves.
    question = ("Por favor, descreva os passos que levaram ao erro: em qual tela voc\u00ea estava, o que digitou e "
                "quais bot\u00f5es clicou antes de a mensagem aparecer na sua tela.")
    for name, options in [("long", ["longlabel=1"]), ("long-themed", ["longlabel=1", "themed=1"])]:
        probe = Probe(session, name, *options)
        session.driver("wait", REQUEST)
        assert session.driver("text", REQUEST, "id=100") == [question]
        height = assert_layout(session)
        assert height >= 2 * 13, (name, height)
        session.screenshot(f"request-{name}-question", REQUEST)
        session.driver("press", REQUEST, "2")
        probe.finish()


def test_text_kept_for_the_next_failure(session):
    # The text the options hold is offered; the dialog closes itself after two idle seconds and by
    # Escape, and both keep the text.
    probe = Probe(session, "kept", "prefill=1", "failures=2", "autoclose=2")
    assert session.driver("wait", REQUEST) == ["Request"]
    assert session.driver("text", REQUEST, "id=101") == [PREFILL]
    session.screenshot("request-prefilled", REQUEST)
    # Nobody touches it: only its timer closes it.
    session.driver("gone", REQUEST, "15000")
    # The second failure's report is built only now, behind the first: on a busy machine that
    # takes longer than a dialog that is already on its way.
    assert session.driver("wait", REQUEST, timeout_ms=30000) == ["Request"]
    session.driver("settext", REQUEST, "id=101", PREFILL + "\r\nDe novo.")
    session.driver("key", REQUEST, "class=Button;id=2", "27")
    notes = probe.finish()
    assert notes == ["asked=1", "survived=1", "asked=1", "survived=2"], notes
    assert request_section(probe.report(1)) == ["  7.1 Request: " + PREFILL]
    assert [line.strip() for line in request_section(probe.report(2))] == ["7.1 Request: " + PREFILL, "De novo."]


def test_nobody_asked(session):
    # name, probe options, program, notes expected, report kept, section expected
    cases = [
        ("text-off", ["log=0"], "request_probe.exe", ["asked=0", "survived=1"], True, False),
        ("in-the-log", ["duplicate=1", "prefill=1"], "request_probe.exe", ["asked=0", "survived=1"], True, True),
        ("dialog-failed", ["failed=1"], "request_probe.exe", ["asked=0", "survived=1"], True, False),
        ("not-logged-nor-sent", ["writelog=0"], "request_probe.exe", ["asked=0", "survived=1"], False, False),
        ("console", [], "request_probe_console.exe", ["asked=0", "survived=1"], True, False),
        ("message-box", ["dialog=1"], "request_probe.exe", ["survived=1"], True, False),
    ]
    for name, options, exe, expected, logged, section in cases:
        probe = Probe(session, name, *options, exe=exe)
        # A dialog would keep the program from ending.
        notes = probe.finish()
        assert notes == expected, (name, notes)
        assert (probe.folder / "report-1.txt").exists() == logged, name
        if logged:
            report = probe.report(1)
            assert ("Request:" in report) == section, (name, report[:1500])
            if section:
                assert request_section(report) == ["  7.1 Request: " + PREFILL], name


def wait_for_note(probe, note, timeout=30):
    deadline = time.monotonic() + timeout
    while note not in probe.notes():
        assert time.monotonic() < deadline, (note, probe.notes())
        time.sleep(0.1)


def assert_not_restarted(probe, grace=10):
    """A run that ended stays ended: a restart, started just before the end, would note itself
    within the grace time."""
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        assert "restarted" not in probe.notes(), probe.notes()
        time.sleep(0.2)


def test_program_that_keeps_failing(session):
    # name, options, exit code, failures the program survived, restarted
    cases = [
        ("never", ["autocrash=0", "count=3"], 0, 5, False),
        ("terminate", ["autocrash=1", "count=3"], 1, 2, False),
        ("restart", ["autocrash=2", "count=3"], 1, 2, True),
        ("wide-count", ["autocrash=1", "count=6"], 0, 5, False),
        ("thread-terminate", ["autocrash=1", "count=3", "mail=1"], 1, 2, False),
        ("thread-restart", ["autocrash=2", "count=2", "mail=1"], 1, 1, True),
    ]
    for name, options, code, survived, restarted in cases:
        probe = Probe(session, name, "dialog=0", "writelog=0", "failures=5", *options)
        notes = probe.finish(code)
        if restarted:
            wait_for_note(probe, "restarted")
        elif code == 1:
            assert_not_restarted(probe)
        expected = [f"survived={n}" for n in range(1, survived + 1)] + (["restarted"] if restarted else [])
        ended = [n for n in probe.notes() if not n.startswith(("files asked", "a copy", "the raised object"))]
        assert ended == expected, (name, probe.notes(), notes)


def test_delivery_events_reach_the_failing_thread(session):
    # name, options, notes: a delivery at once by the handler hands the program's handler to the
    # failing thread and tells it of the raised object; one on a thread of its own runs after the
    # failure, where it is, with its own copy of the object (the raised one is gone by then).
    cases = [
        ("at-once", ["mail=2"],
         ["files asked on the failing thread", "the raised object: Falha n\u00ba 1", "survived=1"]),
        ("own-thread", ["mail=1"], ["files asked elsewhere", "a copy: Falha n\u00ba 1", "survived=1"]),
        ("web-at-once", ["web=2"],
         ["files asked on the failing thread", "the raised object: Falha n\u00ba 1",
          "web fields asked on the failing thread", "web error told on the failing thread", "survived=1"]),
        ("web-own-thread", ["web=1"],
         ["files asked elsewhere", "a copy: Falha n\u00ba 1", "web fields asked elsewhere", "web error told elsewhere",
          "survived=1"]),
    ]
    for name, options, expected in cases:
        probe = Probe(session, name, "dialog=0", "writelog=0", *options)
        assert probe.finish() == expected, name


def mails_received():
    return sorted(OUTBOX.glob("*.eml"))


def test_send_choice_of_the_dialog(session):
    # name, options, whether a delivery starts (it tells the program's handler of the object),
    # mails the SMTP peer receives: after a dialog only the user's send choice sends.
    smtp = "smtpport=" + os.environ["MAIL_PEER_PLAIN_PORT"]
    cases = [
        ("mail-send", ["mail=2", smtp, "send=1"], True, 1),
        ("mail-no-send", ["mail=2", smtp, "send=0"], False, 0),
        ("web-send", ["web=2", "send=1"], True, None),
        ("web-no-send", ["web=2", "send=0"], False, None),
    ]
    for name, options, delivered, mails in cases:
        before = mails_received()
        probe = Probe(session, name, "dialog=1", "log=0", "writelog=0", *options)
        notes = probe.finish()
        if delivered:
            assert "the raised object: Falha n\u00ba 1" in notes and notes[-1] == "survived=1", (name, notes)
        else:
            assert notes == ["survived=1"], (name, notes)
        if mails is not None:
            new = [m for m in mails_received() if m not in before]
            assert len(new) == mails, (name, new)
            if new:
                assert b"dev@example.test" in (new[0].with_suffix(".envelope")).read_bytes(), name


def mailed_archive(path):
    """The members of the attachment archive of a mail the SMTP peer kept."""
    message = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    archives = [part for part in message.iter_attachments() if part.get_filename() == "BugReport.zip"]
    assert len(archives) == 1, [part.get_filename() for part in message.iter_attachments()]
    archive = zipfile.ZipFile(io.BytesIO(archives[0].get_content()))
    return {name: archive.read(name) for name in archive.namelist()}


def report_id(report):
    """The exception identifier ("2.7") of a report text."""
    line = next(line for line in report.split("\r\n") if line.startswith("  2.7 "))
    return line.split(": ", 1)[1].strip()


def test_the_xml_log_holds_the_mailed_report(session):
    # Each mail's XML form holds its own report alone: with the log written (which then holds
    # the earlier report too) and without it.
    smtp = "smtpport=" + os.environ["MAIL_PEER_PLAIN_PORT"]
    for name, writelog, failures in [("xml-logged", "1", 2), ("xml-unlogged", "0", 1)]:
        before = mails_received()
        probe = Probe(session, name, "dialog=1", "log=0", "writelog=" + writelog, "failures=%d" % failures,
                      "mail=2", "xml=1", smtp)
        probe.finish()
        new = [m for m in mails_received() if m not in before]
        assert len(new) == failures, (name, new)
        # The last mail, of the last failure.
        members = mailed_archive(sorted(new, key=lambda m: m.stat().st_mtime)[-1])
        xml_names = [n for n in members if n.endswith(".xml")]
        assert len(xml_names) == 1, (name, list(members))
        document = etree.fromstring(members[xml_names[0]])
        logs = document.findall("Log")
        assert len(logs) == 1, (name, len(logs))
        ids = [line.get("Value") for line in logs[0].iter("Line") if line.get("ID") == "2.7"]
        if writelog == "1":
            assert ids == [report_id(probe.report(failures))], (name, ids)
        else:
            assert len(ids) == 1 and len(ids[0]) == 4, (name, ids)


def test_the_names_sent_carry_the_time_of_the_failure(session):
    # The user takes a while to answer the dialog: the archive's name still carries the time of
    # the failure, the report's own date, not the time it was sent.
    smtp = "smtpport=" + os.environ["MAIL_PEER_PLAIN_PORT"]
    before = mails_received()
    probe = Probe(session, "stamp", "dialog=1", "log=0", "mail=2", "stamp=1", "slow=2500", smtp)
    probe.finish()
    new = [m for m in mails_received() if m not in before]
    assert len(new) == 1, new
    message = email.message_from_bytes(new[0].read_bytes(), policy=email.policy.default)
    names = [part.get_filename() for part in message.iter_attachments()]
    line = next(line for line in probe.report(1).split("\r\n") if line.startswith("  2.1 "))
    date = email.utils.parsedate_tz(line.split(": ", 1)[1].strip())
    assert names == ["BugReport__%04d%02d%02d%02d%02d%02d.zip" % date[:6]], (names, line)


def test_a_filters_message_is_shown(session):
    # The message a filter gives its exceptions is shown in place of the exception's own.
    probe = Probe(session, "filtered", "filtered=1", "log=0", "writelog=0")
    box = "class=#32770;caption=Error occurred"
    assert session.driver("wait", box) == ["Error occurred"]
    assert session.driver("text", box) == ["Mensagem do filtro"], session.driver("text", box)
    session.screenshot("request-filter-message", box)
    session.driver("press", box, "OK")
    assert probe.finish() == ["survived=1"]


def windows_path(text):
    """A path of the program's (C:\\...) in the Wine prefix."""
    drive, rest = text[0].lower(), text[3:].replace("\\", "/")
    return pathlib.Path(os.environ["WINEPREFIX"]) / f"drive_{drive}" / rest


def test_closing_while_the_dialog_is_up(session):
    # The failure comes from a second thread; the program ends while its dialog is up, and the
    # user sends a moment later: the mail still carries the screenshot taken at the failure, and
    # the files made for it leave nothing behind in the temporary folder.
    smtp = "smtpport=" + os.environ["MAIL_PEER_PLAIN_PORT"]
    before = mails_received()
    probe = Probe(session, "closing", "closing=1", "dialog=1", "log=0", "writelog=0", "mail=2", smtp)
    notes = probe.finish()
    assert "closing" in notes, notes
    new = [m for m in mails_received() if m not in before]
    assert len(new) == 1, new
    members = list(mailed_archive(new[0]))
    assert "Screenshot.png" in members, members
    pid = int(next(line for line in notes if line.startswith("pid="))[4:])
    temp = windows_path(next(line for line in notes if line.startswith("temp="))[5:])
    left = temp / f"BugReport{pid:08X}"
    assert not left.exists(), sorted(left.iterdir())


WARNING_BOX = "class=#32770;caption=Error."


def source_place(address):
    """The source file and line addr2line gives for an address of the probe."""
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", str(BIN / "request_probe.exe"), "-i",
                          f"0x{address:x}"], capture_output=True, text=True, check=True)
    file, line = run.stdout.splitlines()[-1].rsplit(":", 1)
    return file, int(line.split()[0])


def fault_line(name):
    source = pathlib.Path(__file__).resolve().parent / "request" / "RequestProbe.cpp"
    for number, line in enumerate(source.read_text().splitlines(), 1):
        if line.rstrip().endswith(f"// FAULT: {name}"):
            return number
    raise AssertionError(f"no FAULT: {name}")


def wait_for_warning(probe, timeout=60):
    deadline = time.monotonic() + timeout
    while not probe.warnings():
        assert time.monotonic() < deadline and probe.process.poll() is None, ("no warning", probe.notes())
        time.sleep(0.1)
    return probe.warnings()[0]


def test_a_report_that_could_not_go_out_is_told(session):
    # name, options, code, start of the text, whether the "Error." box tells the user: a report
    # that could not go out (to a closed port) is told in a box, unless the program turned that
    # off; a dialog that failed is a warning for the debugger alone. Each goes to the debugger
    # output with its code and the address of the failure, and the program goes on.
    cases = [
        ("smtp-at-once", ["mail=2", "warnings=1"], "eeEmailSMTPError", "[SMTP] ", True),
        ("smtp-own-thread", ["mail=1", "warnings=1"], "eeEmailSMTPError", "[SMTP] ", True),
        ("upload", ["web=2", "warnings=1"], "eeWebHTTPError", "HTTP error code: ", True),
        ("smtp-box-off", ["mail=2"], "eeEmailSMTPError", "[SMTP] ", False),
        ("dialog-fails", ["dialogfails=1", "warnings=1"], "eeShowError", "[GUI] A janela de erro falhou", False),
        ("dialog-fails-plain", ["dialogfails=2"], "eeShowError", "General 'GUI' error.", False),
    ]
    for name, options, code, start, boxed in cases:
        probe = Probe(session, "warning-" + name, "dialog=3", "log=0", "writelog=0", *options, debugged=True)
        got_code, address, text = wait_for_warning(probe)
        assert got_code == code and text.startswith(start), (name, got_code, text)
        if boxed:
            assert session.driver("wait", WARNING_BOX, timeout_ms=20000) == ["Error."], name
            shown = "\n".join(session.driver("text", WARNING_BOX)).strip()
            assert shown == text.strip(), (name, shown, text)
            if name == "smtp-at-once":
                session.screenshot("request-warning-box", WARNING_BOX)
            session.driver("press", WARNING_BOX, "OK")
        else:
            code_seen, _ = session.driver("wait", WARNING_BOX, "1500", check=False)
            assert code_seen == 1, f"{name}: a warning box"
        notes = probe.finish()
        assert notes[-1] == "survived=1", (name, notes)
        assert len(probe.warnings()) == 1, (name, probe.warnings())
        # The failure being handled when the warning came: the SMTP client's, or the dialog's.
        file, line = source_place(address)
        if code == "eeShowError":
            fault = fault_line("dialog value" if name.endswith("plain") else "dialog")
            assert file.endswith("RequestProbe.cpp") and line == fault, (name, file, line)
            # Nothing follows a dialog that never showed: no question how it came about.
            assert not any(note.startswith("asked") for note in notes), (name, notes)
        elif code == "eeEmailSMTPError":
            assert "/crash/report/transport/" in file, (name, file, line)
        else:
            assert address == 0, (name, hex(address))


def log_copy_reports(members):
    """The reports of the log copy of a mailed archive, in order."""
    names = [name for name in members if name.endswith(".elf")]
    assert len(names) == 1, list(members)
    text = members[names[0]].decode("cp1252")
    return [report.strip("\r\n") for report in text.split("\r\n" * 4) if report.strip("\r\n")]


def test_the_whole_log_goes_with_each_report(session):
    # With the whole log asked for, each mail carries the log as it is when the mail goes: with
    # the log written, every report so far, this one last; without it, this report alone. The XML
    # form holds the same reports.
    smtp = "smtpport=" + os.environ["MAIL_PEER_PLAIN_PORT"]
    for name, writelog, failures in [("whole-logged", "1", 3), ("whole-unlogged", "0", 2)]:
        before = mails_received()
        probe = Probe(session, name, "dialog=1", "log=0", "writelog=" + writelog, "failures=%d" % failures,
                      "mail=2", "whole=1", "xml=1", smtp)
        probe.finish()
        new = sorted(m for m in mails_received() if m not in before)
        assert len(new) == failures, (name, new)
        for number, mail in enumerate(new, 1):
            members = mailed_archive(mail)
            reports = log_copy_reports(members)
            if writelog == "1":
                logged = [probe.report(n).rstrip("\r\n") for n in range(1, number + 1)]
                assert reports == logged, (name, number, len(reports))
            else:
                message = ("Falha" if number % 2 else "Erro") + f" n\u00ba {number}"
                assert len(reports) == 1 and message in reports[0], (name, number, len(reports))
            xml = etree.fromstring(next(data for member, data in members.items() if member.endswith(".xml")))
            assert len(xml.findall("Log")) == len(reports), (name, number)


if __name__ == "__main__":
    e2e.run_tests("crash_request_e2e", [
        test_request_text_goes_into_the_report,
        test_long_question_wraps,
        test_text_kept_for_the_next_failure,
        test_nobody_asked,
        test_program_that_keeps_failing,
        test_delivery_events_reach_the_failing_thread,
        test_send_choice_of_the_dialog,
        test_closing_while_the_dialog_is_up,
        test_the_xml_log_holds_the_mailed_report,
        test_the_names_sent_carry_the_time_of_the_failure,
        test_a_filters_message_is_shown,
        test_a_report_that_could_not_go_out_is_told,
        test_the_whole_log_goes_with_each_report,
    ])
