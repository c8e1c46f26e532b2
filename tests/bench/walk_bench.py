"""The stack-walk benchmark, run by run_walk_bench:

  walk_bench.py BUILD_DIR [RUNS]

One program with 20 threads waiting a few calls deep, as two whole processes under Wine in
turns: ours copies, walks and names the stacks of all 20 threads and ends; the peer faults
instead, and the prefix's automatic debugger, winedbg --auto, prints its backtrace (of the
faulting thread), module and thread lists and ends the process. Both start the same threads
the same way (timing.py says what is counted)."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "lib"))
from timing import Meter, Side, compare  # noqa: E402
from winedbg_prefix import use_winedbg_prefix  # noqa: E402


def by_winedbg(exe):
    meter = Meter()
    # The process ends through the debugger, with the fault's code.
    command = meter.command(["sh", "-c", f"wine '{exe}' crash; exit 0"])
    return meter.finish(subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    exe = build / "tests" / "bench" / "walk_bench.exe"
    use_winedbg_prefix(build)
    print(subprocess.run(["wine", str(exe), "walk"], check=True, capture_output=True, text=True).stdout.strip())
    compare([Side("ours: 20 threads walked and named", ["wine", str(exe), "walk"]),
             Side("winedbg --auto", run=lambda: by_winedbg(exe))], runs, ours="ours: 20 threads walked and named")


if __name__ == "__main__":
    main()
