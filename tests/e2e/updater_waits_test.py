"""The updater against a host that keeps it waiting, answers badly or sends a very long list:
the window answers throughout (timed with a message sent to it from outside), "Cancelar" and
"Sair" end a stalled request within a second, a failed list check shows one error box per
fetch, and long lists fill without taking the window away."""
import os
import pathlib
import shutil
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from update_site import UpdateSite, list_line, zipped  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
MESSAGE_BOX = "class=#32770;caption=DownloadTEV"
LIST = "name=CheckListBox1"


def product():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "Quintara"


def install(files):
    shutil.rmtree(product(), ignore_errors=True)
    product().mkdir(parents=True)
    for name, content in files.items():
        (product() / name).write_bytes(content)


def start(session, site, rows, folder="waits"):
    if rows is not None:
        site.put_list("quintara.txt", [(url.format(host=site.name), name) for url, name in rows])
    exe = session.program_copy("RIDARORUVIZ.EXE", folder)
    process = session.start(exe, hosts=site.hosts())
    session.driver("wait", FORM, timeout_ms=30000)
    return process


def answers(session, ms, until=None):
    """Watches the window for ms milliseconds (or until the control is hidden); returns the
    longest time it took to answer a message and the time watched, in ms."""
    args = ["answers", FORM, str(ms)] + ([until] if until else [])
    code, lines = session.driver(*args, check=False, timeout_ms=ms + 10000)
    longest, watched = (int(n) for n in lines[0].split())
    assert code == 0, f"{until} still shown after {watched} ms"
    return longest, watched


def status(session):
    return (session.driver("text", FORM, "name=StatusBar1") or [""])[0]


def wait_status(session, part, timeout=10):
    deadline = time.monotonic() + timeout
    while part not in status(session):
        assert time.monotonic() < deadline, f"no status text with {part!r}: {status(session)!r}"
        time.sleep(0.2)


def given_up(site, method, path, timeout=10):
    """When the host saw the client give a request up (its log's time of the answer's end)."""
    deadline = time.monotonic() + timeout
    while not (found := site.requests(method, path)):
        assert time.monotonic() < deadline, f"{method} {path} still waits"
        time.sleep(0.1)
    return found[-1][2]


def test_cancel_ends_a_stalled_download(session):
    cases = [
        # how the host serves the item, request left waiting
        ("/__trickle=1000/arquivos/Grande.zip", "GET"),
        ("/__silent=GET/arquivos/Grande.zip", "GET"),
        ("/__silent/arquivos/Grande.zip", "HEAD"),
    ]
    site = UpdateSite(session)
    try:
        site.put("arquivos/Grande.zip", zipped({"Grande.exe": os.urandom(200000)}))
        for row, (path, method) in enumerate(cases):
            install({"Grande.exe": b"instalado"})
            process = start(session, site, [("{host}" + path, "Grande.exe")], folder=f"cancel-{row}")
            session.wait_list()
            session.driver("click", FORM, "name=rbAtualizacao")
            session.driver("check", FORM, LIST, "0", "1")
            session.driver("click", FORM, "name=SpeedButton5")
            longest, _ = answers(session, 3000)
            assert longest < 1000, f"row {row}: the window took {longest} ms to answer"
            if method == "HEAD" or "silent" in path:
                wait_status(session, "nada recebido")
                if row == 1:
                    session.screenshot("waits-download-stalled", FORM)
            # "Pausar" answers as well, and "Cancelar" from the paused state.
            session.driver("click", FORM, "name=btn_Pause")
            deadline = time.monotonic() + 1
            while session.driver("visible", FORM, "name=btn_Play") != ["1"]:
                assert time.monotonic() < deadline, f"row {row}: Pausar did not answer"
            session.driver("click", FORM, "name=SpeedButton4")
            clicked = time.time()
            assert session.driver("wait", MESSAGE_BOX, "5000") == ["DownloadTEV"], f"row {row}"
            assert session.driver("text", MESSAGE_BOX) == ["Fim do procedimento!"], f"row {row}"
            ended = given_up(site, method, path)
            assert ended - clicked < 1.0, f"row {row}: the request ended {ended - clicked:.2f} s after the click"
            session.driver("press", MESSAGE_BOX, "1")
            downloads = product() / "Baixados"
            assert not list(downloads.glob("~Grande*")), f"row {row}"
            assert not (downloads / "Grande.zip").exists(), f"row {row}"
            assert (product() / "Grande.exe").read_bytes() == b"instalado", f"row {row}"
            assert not (product() / "Backup_Arquivos").exists() or not list((product() / "Backup_Arquivos").iterdir())
            session.wait_list()
            session.driver("click", FORM, "name=SpeedButton3")
            assert session.wait_exit(process) == 0, f"row {row}"
    finally:
        site.stop()


def test_sair_ends_a_stalled_list_fetch(session):
    cases = [
        # how the host answers the list, request left waiting
        ("/__silent/quintara.txt", "HEAD"),
        ("/__silent=GET/quintara.txt", "GET"),
    ]
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [(f"{site.name}/arquivos/Sistema.zip", "Sistema.exe")])
        for row, (path, method) in enumerate(cases):
            site.answer_as(path)
            process = start(session, site, None, folder=f"sair-{row}")
            longest, _ = answers(session, 2500)
            assert longest < 1000, f"row {row}: the window took {longest} ms to answer"
            wait_status(session, "Aguardando o servidor: nada recebido")
            assert session.driver("visible", FORM, "name=Panel3") == ["1"], f"row {row}"
            if row == 0:
                session.screenshot("waits-list-stalled", FORM)
            session.driver("click", FORM, "name=SpeedButton3")
            clicked = time.time()
            assert session.wait_exit(process, timeout=10) == 0, f"row {row}"
            ended = given_up(site, method, "/quintara.txt")
            assert ended - clicked < 1.0, f"row {row}: the request ended {ended - clicked:.2f} s after the click"
    finally:
        site.stop()


def test_one_error_box_per_failed_list_check(session):
    cases = [
        # how the host answers the list's existence check, start of the error's message
        ("/__headerline/quintara.txt", "Reply header too large"),
        ("/__headerlines=10000/quintara.txt", "Reply header too large"),
        ("/__length=-1/quintara.txt", "Malformed reply header: Content-Length: -1"),
    ]
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [(f"{site.name}/arquivos/Sistema.zip", "Sistema.exe")])
        for row, (path, message) in enumerate(cases):
            site.answer_as(path)
            before = len(site.requests("HEAD", "/quintara.txt"))
            process = start(session, site, None, folder=f"error-{row}")
            for fetch in (1, 2):
                text = session.driver("text", MESSAGE_BOX)[0]
                assert text.startswith(message), f"row {row}: {text}"
                assert text.endswith(f"(http://{site.name}/quintara.txt)"), f"row {row}: {text}"
                if row == 0 and fetch == 1:
                    session.screenshot("waits-list-check-failed", MESSAGE_BOX)
                session.driver("press", MESSAGE_BOX, "1")
                # The activation that closing the box brings does not fetch again.
                assert session.driver("wait", MESSAGE_BOX, "5000", check=False)[0] == 1, f"row {row}"
                assert len(site.requests("HEAD", "/quintara.txt")) == before + fetch, f"row {row}"
                # The next one does: closing a message box of the page activates the window again.
                if fetch == 1:
                    session.driver("click", FORM, "name=SpeedButton2")
                    assert session.driver("text", MESSAGE_BOX) == ["O local para instalação do sistema não pode ser alterado!"]
                    session.driver("press", MESSAGE_BOX, "1")
            session.driver("click", FORM, "name=SpeedButton3")
            assert session.wait_exit(process) == 0, f"row {row}"
    finally:
        site.answer_as()
        site.stop()


def put_long_list(site, count):
    """A list of count rows whose lines end with their short names, as a real list's do
    (about 150 bytes a line)."""
    rows = [list_line(f"{site.name}/arquivos/modulo{n:06}.zip", f"Modulo {n:06}.exe").rstrip() for n in range(count)]
    site.put("quintara.txt", ("\r\n".join(["Lista de arquivos", "=" * 40, ""] + rows) + "\r\n").encode("cp1252"))


def test_a_list_of_3000_items_keeps_the_window_answering(session):
    site = UpdateSite(session)
    try:
        put_long_list(site, 3000)
        process = start(session, site, None)
        # From the activation's fetch on: the libraries it writes first are the disk's pace.
        deadline = time.monotonic() + 10
        while session.driver("text", FORM, "name=EditSalvarEm") == [""]:
            assert time.monotonic() < deadline, "the activation did not come"
        longest, watched = answers(session, 30000, "name=Panel3")
        print(f"3,000 items: shown {watched} ms after the fetch began, longest wait for an answer {longest} ms")
        assert longest < 250, f"the window took {longest} ms to answer"
        assert session.driver("count", FORM, LIST) == ["3000"]
        session.screenshot("waits-list-3000", FORM)
        # Every activation fills the list again, with the same care.
        session.driver("click", FORM, "name=SpeedButton2")
        session.driver("press", MESSAGE_BOX, "1")
        longest, _ = answers(session, 6000)
        assert longest < 250, f"the window took {longest} ms to answer on the second fill"
        assert len(site.requests("GET", "/quintara.txt")) == 2
        assert session.driver("count", FORM, LIST) == ["3000"]
        session.driver("click", FORM, "name=SpeedButton3")
        assert session.wait_exit(process) == 0
    finally:
        site.stop()


def test_a_list_of_100000_lines_shows_and_sair_answers(session):
    site = UpdateSite(session)
    try:
        put_long_list(site, 100000)
        process = start(session, site, None)
        size = (site.root / "quintara.txt").stat().st_size
        longest, watched = answers(session, 60000, "name=Panel3")
        print(f"100,000 lines ({size / 1e6:.1f} MB): shown {watched} ms after the window, "
              f"longest wait for an answer {longest} ms")
        assert longest < 1000, f"the window took {longest} ms to answer"
        assert session.driver("count", FORM, LIST) == ["100000"]
        # The last row is the list's last line.
        session.driver("settext", FORM, "name=Edit4", "Modulo 099999")
        assert session.driver("selected", FORM, LIST) == ["99999"]
        session.screenshot("waits-list-100000", FORM)
        session.driver("click", FORM, "name=SpeedButton3")
        assert session.wait_exit(process, timeout=5) == 0
    finally:
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_waits", [
        test_cancel_ends_a_stalled_download,
        test_sair_ends_a_stalled_list_fetch,
        test_one_error_box_per_failed_list_check,
        test_a_list_of_3000_items_keeps_the_window_answering,
        test_a_list_of_100000_lines_shows_and_sair_answers,
    ])
