"""The crash facility's capture benchmark, run by run_crash_bench:

  crash_bench.py BUILD_DIR [RUNS] [THREADS]

Fault to report: our side is one whole process of crash_bench (`fault THREADS`): the facility
installed, THREADS threads waiting a few calls deep, an access violation in the main thread,
ended as soon as the central handler hands the report side its context with every thread's
stack walked, start-up included. The peer is winedbg attached to the same program waiting with
the same threads (`wait THREADS`, started once, untimed), printing the backtrace of each thread
and detaching: the backtrace part of what `winedbg --auto` writes for a crash. timing.py says
what is counted.

Handled throws: ns per handled C++ throw from one place without the facility, with it installed
(handled exceptions not reported), and with handled-exception reporting on (the place reported
once, then the raise hook's stack copy)."""
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import Side, compare  # noqa: E402


def throw_costs(program, runs):
    costs = {mode: [] for mode in ("none", "off", "on")}
    for _ in range(runs):
        for mode in costs:
            out = subprocess.run(["wine", str(program), "throw", "20000", mode], capture_output=True, text=True,
                                 check=True).stdout
            costs[mode].append(float(out.split(":")[1].split()[0]))
    base = statistics.median(costs["none"])
    for mode, values in costs.items():
        print(f"handled throw, facility {mode:4}: {statistics.median(values):8.0f} ns (median of {runs}), "
              f"{statistics.median(values) / base:.2f}x without the facility")


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    threads = sys.argv[3] if len(sys.argv) > 3 else "20"
    program = build / "tests" / "bench" / "crash_bench.exe"
    target = subprocess.Popen(["wine", str(program), "wait", threads], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        pid, *ids = target.stdout.readline().split()
        commands = "".join(f"bt {int(t):#x}\n" for t in ids) + "detach\nquit\n"
        script = build / "bench-data" / "winedbg-crash-commands"
        script.parent.mkdir(exist_ok=True)
        script.write_text(commands)
        ours = subprocess.run(["wine", str(program), "fault", threads], capture_output=True, text=True)
        peer = subprocess.run(["winedbg", pid], input=commands, capture_output=True, text=True)
        print(f"ours: {ours.stdout.strip()}; winedbg: {peer.stdout.count('Backtrace:')} backtraces")
        compare([Side("ours", ["wine", str(program), "fault", threads]),
                 Side("winedbg", ["sh", "-c", f'winedbg {pid} < "{script}"'])], runs, ours="ours")
    finally:
        target.communicate("\n", timeout=60)
    throw_costs(program, max(3, runs // 2))


if __name__ == "__main__":
    main()
