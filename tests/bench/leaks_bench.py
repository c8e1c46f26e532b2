"""The leak detector's benchmark, run by run_leaks_bench:

  leaks_bench.py BUILD_DIR [RUNS]

leaks_bench is one program built twice: leaks_bench_off with the plain memory-manager table,
leaks_bench_on with the detector in front of it. A third side is the control "off +312": the
plain table asked for blocks 312 bytes larger, the detector's header and footer, so that the
cost of bigger blocks (more memory to touch, fewer blocks per cache line and page) shows apart
from the detector's own work. Each side runs RUNS times, the sides in turns: a whole process of
the allocation figures (leaks_bench.cpp says what each is), and for "on" the reports of 1,025
and of 100,000 leaked blocks. Printed: wall, CPU and peak memory of the figures' process
(timing.py), then every figure's min / median / max per side and the ratios of the medians,
on / off and on / off +312. The goals: at most 1.5x the plain table, no single call above 20 ms."""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import Side, compare, figure_table, run_process  # noqa: E402

SIDES = ("off", "on", "off +312")


def figures_of(text, side, into):
    for line in text.splitlines():
        name, _, value = line.partition(":")
        if name == "detector":
            assert value.strip() == side[:3].strip(), f"the side {side} says: {line}"
        elif value.strip():
            into.setdefault(name, {s: [] for s in SIDES})[side].append(float(value))


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    figures = {}

    def run(side):
        exe = str(build / "tests" / "bench" / f"leaks_bench_{side[:3].strip()}.exe")
        output = []
        sample = run_process(["wine", exe, *(["padded"] if side == "off +312" else [])], output=output)
        if side == "on":
            for count in ("1025", "100000"):
                report = []
                run_process(["wine", exe, "leak", count], output=report)
                output.append(report[0].replace("report ms", f"report of {int(count):,} leaks ms"))
        for text in output:
            figures_of(text, side, figures)
        return sample

    compare([Side(side, run=lambda side=side: run(side)) for side in SIDES], runs, ours="on",
            notes=["(the figures' process: 1,000,000 pairs, 2 x 100,000 blocks, 8 threads; the ratios "
                   "above 1: the detector is faster; off +312: the plain table, blocks as large as the detector's)"])
    print(figure_table(figures, list(SIDES), [("on", "off"), ("on", "off +312")]))


if __name__ == "__main__":
    main()
