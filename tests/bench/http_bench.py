"""The download benchmark, run by run_http_bench beside the loopback update host:

  http_bench.py BUILD_DIR WORK_DIR RUNS

Fetches WORK_DIR/root/big.bin from the host (UPDATE_HOST_PORT) into a file, with our HTTP client
(http_bench.exe under Wine) and with `curl -o`, whole processes in turns (timing.py says what is
counted), and checks that both files are the served one."""
import filecmp
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import Side, compare, winpath  # noqa: E402


def main():
    build, work, runs = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
    served = work / "root" / "big.bin"
    url = f"http://127.0.0.1:{os.environ['UPDATE_HOST_PORT']}/big.bin"
    ours, theirs = work / "ours.bin", work / "curl.bin"

    def same(copy):
        return lambda: None if filecmp.cmp(served, copy, shallow=False) else sys.exit(f"{copy} differs")

    size = served.stat().st_size
    results = compare([Side("ours", ["wine", str(build / "tests" / "bench" / "http_bench.exe"), url, winpath(ours)],
                            after=same(ours)),
                       Side("curl", ["curl", "-s", "-o", str(theirs), url], after=same(theirs))],
                      runs, ours="ours")
    for name, samples in results.items():
        rates = sorted(size / s.wall / 2**20 for s in samples)
        print(f"{name}: {rates[len(rates) // 2]:.0f} MiB/s (median run, {size // 2**20} MiB)")


if __name__ == "__main__":
    main()
