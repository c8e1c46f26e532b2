"""The decoder benchmark, run by run_inflate_bench:

  inflate_bench.py BUILD_DIR [RUNS]

inflate_bench.exe makes the stream once; then each decoding is a whole process under Wine that
reads the file and decodes it, with our decoder or with zlib's inflate and crc32, in turns
(timing.py says what is counted). The start-up and the reading are the same on both sides."""
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import Side, compare, winpath  # noqa: E402


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    exe = str(build / "tests" / "bench" / "inflate_bench.exe")
    stream = build / "bench-data" / "inflate.deflate"
    stream.parent.mkdir(exist_ok=True)
    size, crc = subprocess.run(["wine", exe, "make", winpath(stream)], check=True, capture_output=True,
                               text=True).stdout.split()
    print(f"stream: {stream.stat().st_size / 1e6:.1f} MB deflated, {int(size) / 1e6:.1f} MB decoded")
    results = compare([Side(name, ["wine", exe, name, winpath(stream), size, crc]) for name in ("ours", "zlib")],
                      runs, ours="ours")
    for name, samples in results.items():
        walls = sorted(s.wall for s in samples)
        print(f"{name}: {int(size) / 1e6 / walls[len(walls) // 2]:.0f} MB/s (median run, start-up and reading included)")
    stream.unlink()


if __name__ == "__main__":
    main()
