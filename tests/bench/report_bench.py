"""The bug report benchmark, run by run_report_bench:

  report_bench.py BUILD_DIR [RUNS] [THREADS]

Both sides are whole process trees, started and ended inside the timing, in turns (timing.py
says what is counted). Ours is the report probe (`bench THREADS`): it starts THREADS threads
waiting a few calls deep, faults in its main thread, holds each other thread only to copy its
stack, walks every stack, looks the names up and builds the whole report (header, call stack of
every thread, modules, processes, CPU). The peer (winedbg_peer) starts the same probe waiting
with the same threads (`wait THREADS`), attaches winedbg, prints the backtrace of the main
thread and of each waiting thread, detaches and lets it end: the stack part of a report only,
since an attached debugger has no fault to describe and lists no modules or processes here."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from stack_peer import peer_counts, peer_side  # noqa: E402
from timing import Side, compare  # noqa: E402


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    threads = sys.argv[3] if len(sys.argv) > 3 else "20"
    probe = build / "tests" / "crashreport" / "report_probe.exe"
    ours = subprocess.run(["wine", str(probe), "bench", threads], capture_output=True, text=True, check=True)
    backtraces, frames = peer_counts([probe, "wait", threads])
    print(f"ours: a report of {ours.stdout.strip()} (1 + {threads} threads); "
          f"winedbg: {backtraces} backtraces, {frames} frames")
    compare([Side("ours: whole report", ["wine", str(probe), "bench", threads]),
             peer_side("winedbg: backtraces", [probe, "wait", threads])], runs, ours="ours: whole report",
            notes=["winedbg attached prints the stacks only: no fault, modules, processes or CPU, which our "
                   "report also holds."])


if __name__ == "__main__":
    main()
