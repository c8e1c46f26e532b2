"""The crash facility's capture benchmark, run by run_crash_bench:

  crash_bench.py BUILD_DIR [RUNS] [THREADS]

Fault to report: both sides are whole process trees, started and ended inside the timing, in
turns (timing.py says what is counted). Ours is crash_bench (`fault THREADS`): the facility
installed, THREADS threads waiting a few calls deep, an access violation in the main thread,
ended as soon as the central handler hands the report side its context with every thread's
stack walked, start-up included. The peer (winedbg_peer) starts the same program waiting with
the same threads (`wait THREADS`), attaches winedbg, prints the backtrace of the main thread and
of each waiting thread, detaches and lets it end: the backtraces a debugger gives for a crash,
without a fault to catch (an attached debugger takes none from a waiting program).

Handled throws: ns per handled C++ throw from one place without the facility, with it installed
(handled exceptions not reported), and with handled-exception reporting on (the place reported
once, then the raise hook's stack copy); each a process of its own, the three in turns, measured
inside the process."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from stack_peer import peer_counts, peer_side  # noqa: E402
from timing import Side, compare, figure_table, run_process  # noqa: E402

MODES = ("none", "off", "on")


def throw_costs(program, runs):
    costs = {mode: [] for mode in MODES}
    for turn in range(runs):
        for k in range(len(MODES)):
            mode = MODES[(turn + k) % len(MODES)]
            out = subprocess.run(["wine", str(program), "throw", "20000", mode], capture_output=True, text=True,
                                 check=True).stdout
            costs[mode].append(float(out.split(":")[1].split()[0]))
    print(f"handled throw, ns (facility none: not installed; off: installed, handled exceptions not "
          f"reported; on: reported), {runs} runs each:")
    print(figure_table({"ns per handled throw": costs}, list(MODES), [("off", "none"), ("on", "none")]))


def by_fault(argv):
    """Our side, timed whole. The program ends itself (TerminateProcess) while its threads are
    still at work: under Wine one of them may be inside a call to the wineserver then, fail
    ("wine client error") and leave 1 as the exit code. The work is proven by its line instead."""
    output = []
    sample = run_process(argv, output=output, codes=(0, 1))
    if "fault to report context" not in output[0]:
        raise RuntimeError(f"{argv} did not reach the report side: {output[0]!r}")
    return sample


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    threads = sys.argv[3] if len(sys.argv) > 3 else "20"
    program = build / "tests" / "bench" / "crash_bench.exe"
    fault = ["wine", str(program), "fault", threads]
    ours = subprocess.run(fault, capture_output=True, text=True)
    backtraces, frames = peer_counts([program, "wait", threads])
    print(f"ours: {ours.stdout.strip()} (1 + {threads} threads); winedbg: {backtraces} backtraces, {frames} frames")
    compare([Side("ours: fault to report context", run=lambda: by_fault(fault)),
             peer_side("winedbg: backtraces", [program, "wait", threads])], runs,
            ours="ours: fault to report context",
            notes=["winedbg attached to a waiting program takes no fault: its side is the backtraces only."])
    throw_costs(program, runs)


if __name__ == "__main__":
    main()
