"""The update host of an end-to-end test: the loopback host (tests/host/update_host.py) on port
80 of a loopback address of its own (127.x.y.z), so that runs in parallel never meet, and the
host names that the program must find there for its private hosts file.

The program asks for "http://" + the build's update host (the CMake cache's UPDATE_HOST) +
"/quintara.txt" and for items at "http://www." + the list's URL column."""
import io
import os
import pathlib
import random
import subprocess
import sys
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent


def zipped(files):
    """A zip archive, in memory, of {name: content}: what the host serves as an item."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            archive.writestr(name, content)
    return data.getvalue()


def build_setting(build, name):
    for line in (pathlib.Path(build) / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def list_line(url, name):
    """One row of the list file: the URL in columns 69-137, the name in columns 139-311."""
    return " " * 68 + url.ljust(69)[:69] + " " + name.ljust(173)[:173]


class UpdateSite:
    def __init__(self, session, folder="site"):
        self.name = build_setting(session.build, "UPDATE_HOST")
        self.root = session.work / folder
        self.root.mkdir(parents=True, exist_ok=True)
        for old in self.root.rglob("*"):
            if old.is_file():
                old.unlink()
        self.process = None
        self.address = None
        self.log = session.work / f"{folder}.log"
        self.log.unlink(missing_ok=True)
        self._start(session.work / f"{folder}.port")

    def _start(self, port_file):
        for _ in range(20):
            self.address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
            port_file.unlink(missing_ok=True)
            self.process = subprocess.Popen(
                [sys.executable, str(HERE.parent / "host" / "update_host.py"), "--root", str(self.root),
                 "--bind", self.address, "--port", "80", "--port-file", str(port_file), "--parent", str(os.getpid()), "--log", str(self.log)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while not port_file.exists() and self.process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            if port_file.exists():
                return
            self.stop()
        raise RuntimeError("the update host did not start")

    def hosts(self):
        """The private hosts file's entries: the update host and its "www." name."""
        return {self.name: self.address, "www." + self.name: self.address}

    def put(self, path, data):
        target = self.root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def put_list(self, path, rows):
        """A list file of three header lines and one row per (url, name), in the ANSI page."""
        lines = ["Lista de arquivos", "=" * 40, ""] + [list_line(url, name) for url, name in rows]
        self.put(path, ("\r\n".join(lines) + "\r\n").encode("cp1252"))

    def answer_as(self, *paths):
        """Requests for each path's file are answered as the path with its prefixes says
        (e.g. "/__silent/quintara.txt"); no path: every request as asked."""
        (self.root / ".replies").write_text("".join(path + "\n" for path in paths))

    def requests(self, method=None, path=None):
        """The requests answered so far, as (method, path, time their answer ended), oldest first."""
        try:
            lines = self.log.read_text().splitlines()
        except FileNotFoundError:
            return []
        found = []
        for line in lines:
            request, ended = line.rsplit(" ", 1)
            found.append((*request.split(" ", 1), float(ended)))
        return [r for r in found if (method is None or r[0] == method) and (path is None or r[1] == path)]

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
