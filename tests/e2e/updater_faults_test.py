"""A genuine fault in the running updater gets the crash facility's report: a thread started in
its process from outside at an address where nothing is mapped faults there (two of them at
once are reported one after the other, the window answering throughout), the facility's
dialog shows, the report goes into the crash log beside the program (the failing thread first,
never the main thread that did not fail, the modules, processes and CPU parts), and the dialog's
buttons go on or restart the program as its options say. The program run is the one users get,
without debug information. An expected failure (a list check that the host answers badly) keeps
the program's own box and writes no crash log."""
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "crashreport"))
import check_reports as reports  # noqa: E402
import e2e  # noqa: E402
from update_site import UpdateSite  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
MESSAGE_BOX = "class=#32770;caption=DownloadTEV"
# The program's options show the message-box style dialog.
DIALOG = "class=#32770;caption=Ocorreu um erro"
MESSAGE = "class=Edit;id=103"
RESTART_CHOICE = "class=Button;id=104"
OK = "1001"
# In the first page of the address space, which is never mapped.
NOWHERE = "00000010"


def start(session, site, folder):
    site.put_list("quintara.txt", [(f"{site.name}/arquivos/Sistema.zip", "Sistema.exe")])
    exe = session.program_copy("RIDARORUVIZ.EXE", folder)
    sections = subprocess.run(["i686-w64-mingw32-objdump", "-h", str(exe)], capture_output=True, text=True,
                              check=True).stdout
    assert ".debug_" not in sections, "the program run carries debug sections"
    process = session.start(exe, hosts=site.hosts())
    session.driver("wait", FORM, timeout_ms=30000)
    session.wait_list()
    return exe, process


def fault(session):
    """Starts the faulting thread and waits for the facility's dialog; returns the thread's id."""
    thread = int(session.driver("fault", FORM, NOWHERE)[0])
    assert session.driver("wait", DIALOG, timeout_ms=30000) == ["Ocorreu um erro"]
    return thread


def logged(exe):
    log = exe.with_suffix(".elf")
    assert log.exists(), f"no crash log beside {exe.name}: {sorted(p.name for p in exe.parent.iterdir())}"
    return [reports.parse_report(text) for text in reports.split_log(reports.ansi(log.read_bytes()))]


def wait_logged(exe, count, timeout=30):
    """The log's reports once it holds count of them: a report is written after its dialog has
    gone."""
    deadline = time.monotonic() + timeout
    while not exe.with_suffix(".elf").exists() or len(logged(exe)) < count:
        assert time.monotonic() < deadline, f"fewer than {count} reports logged"
        time.sleep(0.2)
    return logged(exe)


def check_report(session, report, thread, pid):
    fields = reports.fields(report)
    assert fields.get("2.5") == "EAccessViolation", fields
    assert fields.get("2.6", "").startswith(f"Access violation at address {NOWHERE}"), fields
    call_stack, modules, processes = report["tables"][0], report["tables"][1], report["tables"][2]
    groups = reports.threads_of(call_stack)
    first = reports.caption_attributes(groups[0][1])
    assert first["ID"] == str(thread) and first["MainThread"] == "False", groups[0][1]
    # Another thread's failure leaves the main thread out: it is shown only when it failed.
    main = [g for g in groups if reports.caption_attributes(g[1])["MainThread"] == "True"]
    assert not main, [g[1] for g in groups]
    names = [cells[1].strip().upper() for cells in modules if len(cells) > 1]
    assert "RIDARORUVIZ.EXE" in names and "KERNEL32.DLL" in names, names
    assert [cells[1].strip() for cells in processes if cells[0].strip() == pid] == ["RIDARORUVIZ.EXE"], processes
    registers, _ = report["cpu"]
    assert registers["EIP"] == NOWHERE, registers


def test_a_fault_shows_the_report_and_the_program_goes_on(session):
    site = UpdateSite(session)
    try:
        exe, process = start(session, site, "faults-ok")
        pid = session.driver("pid", FORM)[0]
        thread = fault(session)
        message = session.driver("text", DIALOG, MESSAGE)[0]
        assert message.startswith(f"Access violation at address {NOWHERE}"), message
        # The first error offers no restart yet; sending is off, so the right button is "OK".
        assert session.driver("visible", DIALOG, RESTART_CHOICE) == ["0"]
        assert session.driver("text", DIALOG, f"class=Button;id={OK}") == ["&OK"]
        session.screenshot("faults-dialog", DIALOG)
        session.driver("press", DIALOG, OK)
        session.driver("gone", DIALOG)
        # The program goes on: its window answers and the list is still there.
        assert process.poll() is None
        assert session.driver("count", FORM, "name=CheckListBox1") == ["1"]
        found = wait_logged(exe, 1)
        assert len(found) == 1, len(found)
        check_report(session, found[0], thread, pid)
        session.driver("click", FORM, "name=SpeedButton3")
        assert session.wait_exit(process) == 0
    finally:
        site.stop()


def answers_within(session, ms):
    """The longest time the window took to answer a message while it was watched for ms."""
    return int(session.driver("answers", FORM, str(ms), timeout_ms=ms + 70000)[0].split()[0])


def test_two_faults_at_once_leave_the_window_answering(session):
    site = UpdateSite(session)
    try:
        exe, process = start(session, site, "faults-together")
        pid = session.driver("pid", FORM)[0]
        # Started one right after the other: the second fails while the first is being reported.
        threads = sorted(session.driver("fault", FORM, NOWHERE, "2"))
        for n in (1, 2):
            assert session.driver("wait", DIALOG, timeout_ms=30000) == ["Ocorreu um erro"], f"dialog {n}"
            longest = answers_within(session, 2000)
            assert longest < 1000, f"dialog {n}: the window took {longest} ms to answer"
            session.driver("press", DIALOG, OK)
            # The next dialog follows once this one's report is logged.
            found = wait_logged(exe, n)
        session.driver("gone", DIALOG)
        longest = answers_within(session, 1000)
        assert longest < 1000, f"after the dialogs the window took {longest} ms to answer"
        assert len(found) == 2, len(found)
        ids = [reports.caption_attributes(reports.threads_of(report["tables"][0])[0][1])["ID"] for report in found]
        assert sorted(ids) == threads, f"reports of threads {ids}, failing threads {threads}"
        check_report(session, found[0], int(ids[0]), pid)
        # The second is reported while the program goes on (the first dialog's end activates its
        # window again, which fetches the list): its main thread is wherever that took it.
        fields = reports.fields(found[1])
        assert fields.get("2.5") == "EAccessViolation", fields
        assert fields.get("2.6", "").startswith(f"Access violation at address {NOWHERE}"), fields
        assert found[1]["cpu"][0]["EIP"] == NOWHERE, found[1]["cpu"][0]
        session.driver("click", FORM, "name=SpeedButton3")
        assert session.wait_exit(process) == 0
    finally:
        site.stop()


def test_the_link_opens_the_detailed_report(session):
    site = UpdateSite(session)
    try:
        exe, process = start(session, site, "faults-link")
        fault(session)
        # "clique aqui." stands right behind the text that leads to it.
        session.driver("clickbeside", DIALOG, "id=107", "10")
        deadline = time.monotonic() + 10
        while session.driver("visible", DIALOG, "id=1000", check=False) != (0, ["1"]):
            assert time.monotonic() < deadline, "no detailed dialog"
            time.sleep(0.1)
        # Straight in its detailed view, with no way back to the short one.
        assert session.driver("visible", DIALOG, "class=Button;id=104") == ["0"]
        assert session.driver("text", DIALOG, "id=101")[0] == "Ocorreu um erro durante a execu\u00e7\u00e3o do programa."
        session.screenshot("faults-dialog-detailed", DIALOG)
        session.driver("press", DIALOG, "102")
        session.driver("gone", DIALOG)
        assert process.poll() is None and len(logged(exe)) == 1
        session.driver("click", FORM, "name=SpeedButton3")
        assert session.wait_exit(process) == 0
    finally:
        site.stop()


def test_past_the_threshold_the_dialog_restarts_the_program(session):
    site = UpdateSite(session)
    restarted = None
    try:
        exe, process = start(session, site, "faults-restart")
        first_pid = session.driver("pid", FORM)[0]
        # The options offer the restart once the errors exceed three.
        for n in range(1, 5):
            fault(session)
            offered = session.driver("visible", DIALOG, RESTART_CHOICE)
            assert offered == (["1"] if n == 4 else ["0"]), f"error {n}: {offered}"
            if n < 4:
                session.driver("press", DIALOG, OK)
                session.driver("gone", DIALOG)
        assert session.driver("text", DIALOG, RESTART_CHOICE) == ["Reiniciar o programa."]
        session.driver("click", DIALOG, RESTART_CHOICE)
        assert session.driver("checked", DIALOG, RESTART_CHOICE) == ["1"]
        session.screenshot("faults-dialog-restart", DIALOG)
        session.driver("press", DIALOG, OK)
        assert session.wait_exit(process, timeout=30) == 1
        # A new copy of the program from the same folder takes its place.
        deadline = time.monotonic() + 30
        while (restarted := session.driver("pid", FORM, check=False))[0] != 0 or restarted[1] == [first_pid]:
            assert time.monotonic() < deadline, "the program did not start again"
            time.sleep(0.2)
        restarted = restarted[1][0]
        session.wait_list()
        assert len(logged(exe)) == 4
        session.driver("click", FORM, "name=SpeedButton3")
        session.driver("gone", FORM)
        restarted = None
    finally:
        if restarted:
            session.driver("close", FORM, check=False)
        site.stop()


def test_a_failed_list_check_keeps_the_programs_own_box(session):
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [(f"{site.name}/arquivos/Sistema.zip", "Sistema.exe")])
        site.answer_as("/__length=-1/quintara.txt")
        exe = session.program_copy("RIDARORUVIZ.EXE", "faults-list")
        process = session.start(exe, hosts=site.hosts())
        text = session.driver("text", MESSAGE_BOX, timeout_ms=30000)[0]
        assert text.startswith("Malformed reply header: Content-Length: -1"), text
        assert session.driver("wait", DIALOG, "1000", check=False)[0] == 1
        session.driver("press", MESSAGE_BOX, "1")
        session.driver("click", FORM, "name=SpeedButton3")
        assert session.wait_exit(process) == 0
        assert not exe.with_suffix(".elf").exists()
    finally:
        site.answer_as()
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_faults", [
        test_a_fault_shows_the_report_and_the_program_goes_on,
        test_two_faults_at_once_leave_the_window_answering,
        test_the_link_opens_the_detailed_report,
        test_past_the_threshold_the_dialog_restarts_the_program,
        test_a_failed_list_check_keeps_the_programs_own_box,
    ])
