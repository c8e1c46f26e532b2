"""The bug report benchmark, run by run_report_bench:

  report_bench.py BUILD_DIR [RUNS] [THREADS]

Our side is one whole process of the report probe (`bench THREADS`): it starts THREADS threads
waiting a few calls deep, faults in its main thread, holds each other thread only to copy its
stack, walks every stack, looks the names up and builds the whole report (header, call stack of
every thread, modules, processes, CPU), start-up included. The peer is winedbg attached to a
probe that waits with the same threads (`wait THREADS`, started once, untimed), printing the
backtrace of each of those threads and detaching: the backtrace part of what `winedbg --auto`
writes for a crash. timing.py says what is counted."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import Side, compare  # noqa: E402


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    threads = sys.argv[3] if len(sys.argv) > 3 else "20"
    probe = build / "tests" / "crashreport" / "report_probe.exe"
    target = subprocess.Popen(["wine", str(probe), "wait", threads], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        pid, *ids = target.stdout.readline().split()
        commands = "".join(f"bt {int(t):#x}\n" for t in ids) + "detach\nquit\n"
        script = build / "bench-data" / "winedbg-commands"
        script.parent.mkdir(exist_ok=True)
        script.write_text(commands)
        ours = subprocess.run(["wine", str(probe), "bench", threads], capture_output=True, text=True, check=True)
        peer = subprocess.run(["winedbg", pid], input=commands, capture_output=True, text=True)
        print(f"ours: {ours.stdout.strip()}; winedbg: {peer.stdout.count('Backtrace:')} backtraces")
        compare([Side("ours", ["wine", str(probe), "bench", threads]),
                 Side("winedbg", ["sh", "-c", f'winedbg {pid} < "{script}"'])], runs, ours="ours")
    finally:
        target.communicate("\n", timeout=60)


if __name__ == "__main__":
    main()
