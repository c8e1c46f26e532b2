"""The demo's updater run, started by scripts/demo.

  demo.py BUILD_DIR [--headless] [--update]

Starts the loopback update host with a small list (a program, a folder of reports and a text
file, with archives as an update host serves them; the host waits a little before each piece
of the program's archive, as a real network would, so the progress can be seen), puts an
older version of the product in "C:\\Quintara\\", and starts the program as RIDARORUVIZ.EXE
with the private hosts file that sends the build's update host (and its "www." name) there.

Without --update the user drives the window (headless: a screenshot of the list is saved and
the program closed). With --update the demo drives it like a user: "Atualizar", "Produção",
every item checked, "Baixar"; it saves screenshots of the list, the progress panel and
"Fim do procedimento!", answers the message boxes and prints what the update left in the
product folder: the new files, the dated backups and the text file in "Baixados\\"."""
import os
import pathlib
import random
import shutil
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2e  # noqa: E402
from update_site import UpdateSite, zipped  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
BOX = "class=#32770"
REPORTS = "RELATÓRIOS"


def program(version):
    """A stand-in for the product's program: 6 MiB that do not compress, its version in front."""
    return f"Quintara {version}\r\n".encode() + random.Random(version).randbytes(6 * 2**20)


def reports(version):
    return {f"{REPORTS}/mensal.rpt": f"Relatório mensal, versão {version}\r\n".encode("cp1252"),
            f"{REPORTS}/anual.rpt": f"Relatório anual, versão {version}\r\n".encode("cp1252")}


def fill_host(site):
    site.put("arquivos/Quintara.zip", zipped({"Quintara.exe": program("2.0")}))
    site.put("arquivos/Relatorios.zip", zipped(reports("2.0")))
    site.put("arquivos/Leiame.txt", "Novidades da versão 2.0\r\n".encode("cp1252"))
    rows = [("__stall=40/arquivos/Quintara.zip", "Quintara.exe"),
            ("arquivos/Relatorios.zip", "Relatórios (DIR)"),
            ("arquivos/Leiame.txt", "Leiame.txt")]
    site.put_list("quintara.txt", [(f"{site.name}/{path}", name) for path, name in rows])


def product():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "Quintara"


def install_old_version():
    shutil.rmtree(product(), ignore_errors=True)
    product().mkdir(parents=True)
    (product() / "Quintara.exe").write_bytes(program("1.0"))
    for name, content in reports("1.0").items():
        (product() / name).parent.mkdir(parents=True, exist_ok=True)
        (product() / name).write_bytes(content)


def update(session):
    session.driver("click", FORM, "name=rbAtualizacao")
    session.driver("click", FORM, "caption=Produção")
    session.driver("click", FORM, "name=CheckBox1")
    print(f"screenshot: {session.screenshot('demo-checked', FORM)}")
    session.driver("click", FORM, "name=SpeedButton5")
    deadline = time.monotonic() + 30
    while "Baixando" not in (session.driver("text", FORM, "name=StatusBar1") or [""])[0]:
        if time.monotonic() > deadline:
            raise RuntimeError("no progress shown")
        time.sleep(0.1)
    time.sleep(0.5)
    print(f"screenshot: {session.screenshot('demo-progress')}")
    while True:
        caption = session.driver("wait", BOX, "120000", timeout_ms=120000)[0]
        box = f"{BOX};caption={caption}"
        text = session.driver("text", box)[0]
        print(f"message: {text}")
        if text == "Fim do procedimento!":
            print(f"screenshot: {session.screenshot('demo-end', box)}")
            session.driver("press", box, "1")
            return
        session.driver("press", box, "1")
        session.driver("gone", box, "5000", check=False)


def report():
    print(f"product folder {product()}:")
    for path in sorted(product().rglob("*")):
        if path.is_file():
            print(f"  {path.relative_to(product())}  {path.stat().st_size} bytes")
    new_program = (product() / "Quintara.exe").read_bytes().startswith(b"Quintara 2.0")
    new_reports = (product() / REPORTS / "mensal.rpt").read_bytes().endswith("2.0\r\n".encode())
    backups = list((product() / "Backup_Arquivos").glob("*.zip"))
    done = new_program and new_reports and len(backups) == 2 and (product() / "Baixados" / "Leiame.txt").is_file()
    print("update complete" if done else "update NOT complete")
    return done


def main():
    build = pathlib.Path(sys.argv[1])
    headless = "--headless" in sys.argv
    unattended = "--update" in sys.argv
    e2e.use_own_prefix(build)
    e2e.prepare_prefix(window_manager=not headless)
    session = e2e.Session(build)
    site = UpdateSite(session, "demo-host")
    done = True
    try:
        fill_host(site)
        install_old_version()
        exe = session.program_copy("RIDARORUVIZ.EXE", "demo")
        process = session.start(exe, hosts=site.hosts())
        session.driver("wait", FORM, timeout_ms=30000)
        print(f"update host: http://{site.name}/quintara.txt at {site.address}")
        if headless or unattended:
            session.wait_list()
            print(f"screenshot: {session.screenshot('demo', FORM)}")
        if unattended:
            update(session)
            session.wait_list()
            session.driver("click", FORM, "name=SpeedButton3")
            session.wait_exit(process, timeout=30)
            done = report()
        elif not headless:
            print("the updater is open on an older version in C:\\Quintara\\: check items, "
                  "choose \"Atualizar\" and press \"Baixar\"; close its window to end the demo")
            process.wait()
    finally:
        session.stop()
        site.stop()
    sys.exit(0 if done else 1)


if __name__ == "__main__":
    main()
