"""The stack-walk benchmark, run by run_walk_bench:

  walk_bench.py BUILD_DIR [RUNS]

One program that starts 20 threads waiting a few calls deep, as two whole process trees under
Wine in turns: ours copies, walks and names the stacks of the 20 threads and ends; the peer
(winedbg_peer) starts the same program in its waiting mode, attaches winedbg, prints the
backtrace of each of the same 20 threads, detaches and lets it end. Program and debugger are
both in the timed tree (timing.py says what is counted)."""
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
    exe = build / "tests" / "bench" / "walk_bench.exe"
    ours = subprocess.run(["wine", str(exe), "walk"], check=True, capture_output=True, text=True).stdout.strip()
    backtraces, frames = peer_counts([exe, "wait"])
    print(f"ours: 20 threads, {ours}; winedbg: {backtraces} backtraces, {frames} frames")
    compare([Side("ours: 20 threads walked and named", ["wine", str(exe), "walk"]),
             peer_side("winedbg: 20 backtraces", [exe, "wait"])], runs, ours="ours: 20 threads walked and named",
            notes=["winedbg finds no names for this program's own frames and prints their addresses; ours names "
                   "them."])


if __name__ == "__main__":
    main()
