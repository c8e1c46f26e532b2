"""The demo's updater run, started by scripts/demo.

  demo.py BUILD_DIR [--headless]

Starts the loopback update host with a small list and its files, starts the program as
RIDARORUVIZ.EXE with the private hosts file that sends the build's update host (and its
"www." name) there, and waits for its window. Headless, it saves a screenshot, prints its
path and closes the program; otherwise it waits until the user closes the window."""
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2e  # noqa: E402
from update_site import UpdateSite  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
ITEMS = [
    # file on the host, display name
    ("arquivos/Quintara.zip", "Quintara.exe"),
    ("arquivos/Relatorios.zip", "Relatórios (DIR)"),
    ("arquivos/Leiame.txt", "Leiame.txt"),
]


def fill_host(site):
    for path, name in ITEMS:
        site.put(path, f"{name}\r\n".encode("cp1252") * 100)
    site.put_list("quintara.txt", [(f"{site.name}/{path}", name) for path, name in ITEMS])


def main():
    build = pathlib.Path(sys.argv[1])
    headless = "--headless" in sys.argv
    e2e.use_own_prefix(build)
    e2e.prepare_prefix(window_manager=not headless)
    session = e2e.Session(build)
    site = UpdateSite(session, "demo-host")
    try:
        fill_host(site)
        exe = session.program_copy("RIDARORUVIZ.EXE", "demo")
        process = session.start(exe, hosts=site.hosts())
        session.driver("wait", FORM, timeout_ms=30000)
        print(f"update host: http://{site.name}/quintara.txt at {site.address}")
        if headless:
            # The list is in once "Atualizando lista de arquivos..." has gone.
            deadline = time.monotonic() + 20
            while session.driver("visible", FORM, "name=Panel3") != ["0"] and time.monotonic() < deadline:
                time.sleep(0.2)
            shot = session.screenshot("demo")
            print(f"screenshot: {shot}")
        else:
            print("the updater is open; close its window to end the demo")
            process.wait()
    finally:
        session.stop()
        site.stop()


if __name__ == "__main__":
    main()
