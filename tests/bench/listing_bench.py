"""The listing benchmark, run by run_listing_bench:

  listing_bench.py BUILD_DIR [RUNS]

An archive of 200,000 small entries (made once by Python's zipfile) is listed whole, each side a
whole process writing one line per entry to /dev/null, in turns (timing.py says what is counted):
`zkcli list` under Wine (name, size, compressed size, CRC-32, method), a Python zipfile script
printing the same five columns, and `unzip -Z1` (names only: Info-ZIP has no listing of exactly
these columns, and its others add dates and attributes; it does less than ours). Each side's
lines are counted once, untimed. Beside them, zkcli listing an empty archive: the start-up under
our side. Then, in process and without a peer, listing_bench.exe times name lookups by the index
among 200,000 and among 2,000 names, to show that they do not grow with the count."""
import pathlib
import subprocess
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import Side, compare, winpath  # noqa: E402


def make_archive(path, count):
    if path.exists():
        return
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n in range(count):
            z.writestr("pasta%03d/arquivo%06d.txt" % (n % 500, n), "conteudo %d\n" % n)


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    data = build / "bench-data"
    data.mkdir(exist_ok=True)
    big, small = data / "listing200k.zip", data / "listing2k.zip"
    make_archive(big, 200000)
    make_archive(small, 2000)
    print(f"archive: 200,000 entries, {big.stat().st_size / 2**20:.1f} MiB")
    zkcli = ["wine", str(build / "bin" / "zkcli.exe"), "list", winpath(big)]
    python = [sys.executable, "-c", "import sys, zipfile\n"
              "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
              "    print(i.filename, i.file_size, i.compress_size, '%08x' % i.CRC, i.compress_type, sep='\\t')",
              str(big)]
    unzip = ["unzip", "-Z1", str(big)]
    counts = [len(subprocess.run(argv, check=True, capture_output=True).stdout.splitlines())
              for argv in (zkcli, python, unzip)]
    print("lines written: zkcli list {}, python zipfile {}, unzip -Z1 {}".format(*counts))
    compare([Side("zkcli list", zkcli), Side("python zipfile, same columns", python),
             Side("unzip -Z1, names only", unzip)],
            runs, ours="zkcli list",
            notes=["zkcli adds one closing line with the count of entries. unzip has no listing of these five "
                   "columns (-l and -v add dates and times): its side prints the names only, less than ours."])
    # What our side pays before its first line of work here: zkcli listing an empty archive,
    # under the same persistent wineserver.
    empty = data / "empty.zip"
    make_archive(empty, 0)
    compare([Side("zkcli list, empty archive", ["wine", str(build / "bin" / "zkcli.exe"), "list", winpath(empty)])],
            runs)
    print("in process, no peer:")
    subprocess.run(["wine", str(build / "tests" / "bench" / "listing_bench.exe"), winpath(big), winpath(small)],
                   check=True)


if __name__ == "__main__":
    main()
