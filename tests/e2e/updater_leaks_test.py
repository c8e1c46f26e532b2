"""The updater under the leak detector: a full update run (download, backup, extraction, the
files and a folder put in place) and the program's end leave no leaked block of ours. The copy
of the program built with the detector on logs what it hands over into leaks.txt beside it;
each leak found is shown with its call sites through addr2line."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
import updater_update_test as update  # noqa: E402
from update_site import UpdateSite, zipped  # noqa: E402


def leakcheck_copy(session):
    target = session.work / "leakcheck"
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    shutil.copy2(session.bin / "leakcheck" / "RIDARORUVIZ.EXE", target / "RIDARORUVIZ.EXE")
    return target / "RIDARORUVIZ.EXE"


def places(exe, sites):
    run = subprocess.run(["i686-w64-mingw32-addr2line", "-e", str(exe), "-f", "-C", "-i", *sites],
                         capture_output=True, text=True)
    return run.stdout


def test_full_update_run_leaks_nothing(session):
    update.install({"Sistema.exe": b"sistema velho", "RELATORIOS/mensal.rpt": b"relatorio velho"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo"}))
        site.put("arquivos/Relatorios.zip", zipped({"RELATORIOS/mensal.rpt": b"relatorio novo"}))
        site.put_list("quintara.txt", [(f"{site.name}/arquivos/Sistema.zip", "Sistema.exe"),
                                       (f"{site.name}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        exe = leakcheck_copy(session)
        process = session.start(exe, [], hosts=site.hosts())
        session.driver("wait", update.FORM, timeout_ms=30000)
        session.wait_list(timeout=20)
        update.choose(session, "rbAtualizacao", "Produção", [0, 1])
        session.driver("click", update.FORM, "name=SpeedButton5")
        assert update.messages_until_end(session) == ["Fim do procedimento!"]
        assert (update.product() / "Sistema.exe").read_bytes() == b"sistema novo"
        update.quit_program(session, process)
    finally:
        site.stop()
    log = (exe.parent / "leaks.txt").read_text("latin-1").splitlines()
    # The detector was on, and its report ran to the end.
    assert log[0] == "ACTIVE" and log[-1] == "AFTER", log[:3] + log[-3:]
    # The report through the facility at the program's end, while it still ran, found none either
    # (noted by the copy's own report side, or in the crash log when the program has one).
    assert not [line for line in log if line.startswith("REPORTED ")], log
    for crash_log in exe.parent.glob("*.elf"):
        assert "EMemoryLeak" not in crash_log.read_text("latin-1"), crash_log
    leaks = [line for line in log if line.startswith("LEAK ")]
    # The sites are the line's trailing words of 8 hex digits, most recent first.
    details = "\n".join(line + "\n" + places(exe, re.findall(r" ([0-9a-f]{8})(?= |$)", line)[:6]) for line in leaks[:10])
    assert not leaks, f"{len(leaks)} leaks:\n{details}"


LEAK_TITLE = "Memory Leak: Type=Data; Total size=24; Count=1"


def test_a_leak_is_reported_with_its_group_title(session):
    # A copy that leaks one block once its window is up: at its end the program's report side
    # logs the leak report, its group titled by type, size and count (the dialog's call-stack
    # page takes its group titles from the same routine).
    site = UpdateSite(session)
    os.environ["LEAKCHECK_LEAK"] = "1"
    try:
        site.put_list("quintara.txt", [(f"{site.name}/arquivos/Sistema.zip", "Sistema.exe")])
        exe = leakcheck_copy(session)
        process = session.start(exe, [], hosts=site.hosts())
        session.driver("wait", update.FORM, timeout_ms=30000)
        session.wait_list(timeout=20)
        session.driver("click", update.FORM, "name=SpeedButton3")
        assert session.wait_exit(process, timeout=60) == 0
    finally:
        os.environ.pop("LEAKCHECK_LEAK", None)
        site.stop()
    logs = list(exe.parent.glob("*.elf"))
    assert len(logs) == 1, logs
    report = logs[0].read_bytes().decode("cp1252")
    assert "EMemoryLeak" in report, report[:500]
    # The group's title row of the call-stack table, then its first row at the leaking line.
    lines = report.split("\r\n")
    titles = [n for n, line in enumerate(lines) if line.startswith("|" + LEAK_TITLE)]
    assert len(titles) == 1, report[report.find("Call Stack"):][:1500]
    first = lines[titles[0] + 2]
    assert "LeakLog.cpp" in first and "LeakOneBlock" in first, lines[titles[0]:titles[0] + 4]


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_leaks", [test_full_update_run_leaks_nothing,
                                        test_a_leak_is_reported_with_its_group_title])
