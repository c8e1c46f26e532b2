"""The demo's updater run, started by scripts/demo beside the loopback update host.

  demo.py BUILD_DIR [--headless]

Fills the host's folder with a small list and its files, starts the program as
RIDARORUVIZ.EXE with the private hosts file that sends www.quintara.test to the host,
and waits for its window. Headless, it saves a screenshot, prints its path and closes
the program; otherwise it waits until the user closes the window."""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2e  # noqa: E402

HOST_NAME = "quintara.test"
ITEMS = [
    # file on the host, display name
    ("arquivos/Quintara.zip", "Quintara.exe"),
    ("arquivos/Relatorios.zip", "Relatorios (DIR)"),
    ("arquivos/Leiame.txt", "Leiame.txt"),
]


def list_line(url, name):
    """One row of the list file: the URL in columns 69-137, the name in columns 139-311."""
    return " " * 68 + url.ljust(69)[:69] + " " + name.ljust(173)[:173]


def fill_host(root, port):
    lines = ["Lista de arquivos do Quintara", "=" * 40, ""]
    for path, name in ITEMS:
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(f"{name}\r\n".encode("cp1252") * 100)
        lines.append(list_line(f"{HOST_NAME}:{port}/{path}", name))
    (root / "quintara.txt").write_bytes(("\r\n".join(lines) + "\r\n").encode("cp1252"))


def main():
    build = pathlib.Path(sys.argv[1])
    headless = "--headless" in sys.argv
    fill_host(pathlib.Path(os.environ["UPDATE_HOST_ROOT"]), os.environ["UPDATE_HOST_PORT"])
    e2e.prepare_prefix(window_manager=not headless)
    session = e2e.Session(build)
    try:
        exe = session.program_copy("RIDARORUVIZ.EXE", "demo")
        process = session.start(exe, hosts={f"www.{HOST_NAME}": "127.0.0.1"})
        session.driver("wait", "class=TForm1;caption=DownloadTEV", timeout_ms=30000)
        print(f"update host: http://www.{HOST_NAME}:{os.environ['UPDATE_HOST_PORT']}/quintara.txt")
        if headless:
            shot = session.screenshot("demo")
            print(f"screenshot: {shot}")
        else:
            print("the updater is open; close its window to end the demo")
            process.wait()
    finally:
        session.stop()


if __name__ == "__main__":
    main()
