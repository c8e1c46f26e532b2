"""Shared helpers of the end-to-end tests: the real program started under Wine (always under
`unshare -m` with a private hosts file bind-mounted over /etc/hosts, so that "http://www." +
a host name reaches the loopback host), the Windows-side driver, screenshots, and a small
runner that writes its results where the test summary reads them.

The environment comes from scripts/test (WINEPREFIX, DISPLAY, a persistent wineserver)."""
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent


UPDATER_FORM = "class=TForm1;caption=DownloadTEV"


class DriverError(AssertionError):
    pass


class Session:
    def __init__(self, build_dir):
        self.build = pathlib.Path(build_dir).resolve()
        self.bin = self.build / "bin"
        self.results = self.build / "test-results"
        self.results.mkdir(parents=True, exist_ok=True)
        self.work = self.build / "e2e"
        self.work.mkdir(parents=True, exist_ok=True)
        self.processes = []
        self.hosts_files = []

    # --- the program -------------------------------------------------------------------
    def program_copy(self, name, folder):
        """A fresh folder holding the built program under the given file name."""
        target = self.work / folder
        shutil.rmtree(target, ignore_errors=True)
        target.mkdir(parents=True)
        shutil.copy2(self.bin / "RIDARORUVIZ.EXE", target / name)
        return target / name

    def _private_hosts(self, exe, args, hosts):
        """The command that runs a Windows program under Wine with a private hosts file: hosts
        maps names (e.g. "www.example.test") to addresses. Other names go to a name server on
        loopback, where none answers: no lookup leaves the machine."""
        hosts_file = tempfile.NamedTemporaryFile("w", prefix="hosts-", suffix=".txt", dir=self.work, delete=False)
        with hosts_file:
            hosts_file.write("127.0.0.1\tlocalhost\n::1\tlocalhost\n")
            for name, address in (hosts or {}).items():
                hosts_file.write(f"{address}\t{name}\n")
        resolver = self.work / "resolv-loopback.conf"
        resolver.write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        self.hosts_files.append(hosts_file.name)
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount --bind "$0" /etc/hosts && mount --bind "$1" /etc/resolv.conf && shift && exec wine "$@"',
                hosts_file.name, str(resolver), str(exe), *args]

    def start(self, exe, args=(), hosts=None, launcher=None):
        """Starts a Windows program (the program under test) and returns its process; launcher,
        when given, wraps the command (a benchmark's meter)."""
        command = self._private_hosts(exe, args, hosts)
        process = subprocess.Popen(launcher(command) if launcher else command, cwd=pathlib.Path(exe).parent,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def run(self, exe, args=(), hosts=None, timeout=60):
        """Runs a Windows console program to its end; returns (exit code, output lines)."""
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(self._private_hosts(exe, args, hosts), cwd=pathlib.Path(exe).parent,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
            self.processes.append(process)
            process.wait(timeout=timeout)
            out.seek(0)
            return process.returncode, out.read().decode("utf-8").splitlines()

    def wait_exit(self, process, timeout=15):
        return process.wait(timeout=timeout)

    def stop(self):
        """Ends what this session started, each by its own process id."""
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
        self.processes.clear()
        for name in self.hosts_files:
            pathlib.Path(name).unlink(missing_ok=True)
        self.hosts_files.clear()

    # --- the driver ----------------------------------------------------------------------
    def driver(self, *args, check=True, timeout_ms=10000):
        env = dict(os.environ, DRIVER_TIMEOUT_MS=str(timeout_ms))
        # Output goes through files, not pipes: a Wine service process that the driver happens
        # to start (the desktop, a device host) inherits its handles and would hold a pipe open.
        # No terminal either: a console program would try to take it over.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            driver = subprocess.Popen(["wine", str(self.bin / "driver.exe"), *args], env=env,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                driver.wait(timeout=timeout_ms / 1000 + 30)
            except subprocess.TimeoutExpired:
                shot = self.screenshot("driver-hang")
                driver.kill()
                driver.wait()
                raise DriverError(f"driver {' '.join(args)} did not end; screen: {shot}")
            out.seek(0)
            err.seek(0)
            done = subprocess.CompletedProcess(driver.args, driver.returncode, out.read(), err.read())
        lines = done.stdout.decode("utf-8").splitlines()
        if check and done.returncode != 0:
            raise DriverError(f"driver {' '.join(args)} gave {done.returncode}: "
                              f"{done.stderr.decode('utf-8', 'replace').strip()}")
        return lines if check else (done.returncode, lines)

    def wait_list(self, timeout=30):
        """The updater's list is in once "Atualizando lista de arquivos..." is gone."""
        deadline = time.monotonic() + timeout
        while self.driver("visible", UPDATER_FORM, "name=Panel3") != ["0"]:
            assert time.monotonic() < deadline, "the list never came"
            time.sleep(0.2)

    def screenshot(self, name, window=None):
        """Saves the display; with a window selector, once that window has drawn itself."""
        if window:
            self.driver("painted", window)
        path = self.results / f"{name}.png"
        subprocess.run([str(HERE.parent / "driver" / "screenshot"), str(path)], check=True)
        return path


def prepare_prefix(window_manager=False):
    """Without a window manager (the test display) Wine draws window frames itself, so that a
    screenshot shows captions; on a user's desktop its window manager does."""
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
                    "/d", "Y" if window_manager else "N", "/f"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def use_own_prefix(build, name="e2e"):
    """The program writes its libraries into the Windows system folder, as on a user's machine:
    under test it gets a Wine prefix of its own (made once per build folder), so that the other
    test programs find the shared prefix as they left it. Its server stays a minute after the
    last program ends. Other tests that change their prefix get one under another name."""
    prefix = pathlib.Path(build).resolve() / name / "wineprefix"
    prefix.parent.mkdir(parents=True, exist_ok=True)
    os.environ["WINEPREFIX"] = str(prefix)
    with open(f"{prefix}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (prefix / "system.reg").exists():
            subprocess.run(["wineboot", "-i"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"])
        # The server outlives this test by a minute and serves the other end-to-end tests: it must
        # not hold this test's output open, or the test runner waits for it to end.
        subprocess.run(["wineserver", "-p60"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def run_tests(name, tests):
    """Runs each test(session) in turn with a fresh session; writes results/<name>.xml in the
    test report format the summary counts, and exits 1 when a test failed."""
    build = sys.argv[1]
    use_own_prefix(build)
    prepare_prefix()
    suite = ET.Element("testsuites")
    failures = 0
    for test in tests:
        session = Session(build)
        case = ET.SubElement(suite, "testcase", name=test.__name__, classname=name)
        started = time.time()
        try:
            test(session)
            print(f"[  PASSED  ] {test.__name__}")
        except Exception:
            failures += 1
            message = traceback.format_exc()
            ET.SubElement(case, "failure", message=message.splitlines()[-1]).text = message
            print(f"[  FAILED  ] {test.__name__}\n{message}")
        finally:
            session.stop()
            case.set("time", f"{time.time() - started:.2f}")
    ET.ElementTree(suite).write(pathlib.Path(build) / "test-results" / f"{name}.xml", encoding="utf-8")
    sys.exit(1 if failures else 0)
