"""The engine benchmark, run by engine_run_bench:

  engine_bench.py BUILD_DIR [RUNS]

A tree of 20,000 files and about 300 MiB (text, random and half-random binary) is added at level
9 by `zkcli add` (our component and engine, under Wine) and by Info-ZIP's `zip -r -9`, and the
archive Info-ZIP made is extracted by `zkcli extract` and by `unzip`, whole processes in turns
(timing.py says what is counted). Every run starts with the previous run's writes on disk, so
that none pays for another's write-back. Our archive must pass `unzip -t`, our extraction must
equal the tree."""
import pathlib
import random
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import Side, compare, winpath  # noqa: E402

WORKERS = ("zkcli add and extract run on 4 worker threads (deflating, writing files); zip and unzip run on one: "
           "the wall ratios set 4 workers against one thread, the cpu columns show the whole work.")


def make_tree(root):
    random.seed(11)
    words = ["palavra%d" % i for i in range(5000)]
    for d in range(200):
        folder = root / ("pasta%03d" % d) / ("sub%d" % (d % 7))
        folder.mkdir(parents=True, exist_ok=True)
        for f in range(100):
            kind = (d * 100 + f) % 10
            size = random.randint(1000, 30000)
            if kind < 6:
                data = " ".join(random.choice(words) for _ in range(size // 9 + 1)).encode()[:size]
                name = "f%03d.txt" % f
            elif kind < 8:
                data = random.randbytes(size)
                name = "f%03d.bin" % f
            else:
                data = bytes((i * i + f) % 251 if i % 3 else random.getrandbits(8) for i in range(size))
                name = "f%03d.dat" % f
            (folder / name).write_bytes(data)


def fresh(*paths):
    """An untimed start: the paths gone and every earlier write on disk."""
    def clear():
        for p in paths:
            shutil.rmtree(p, ignore_errors=True) if p.is_dir() else p.unlink(missing_ok=True)
        subprocess.run(["sync"], check=True)
    return clear


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = build / "engine_bench"
    shutil.rmtree(work, ignore_errors=True)
    tree, ours, theirs = work / "tree", work / "ours.zip", work / "theirs.zip"
    make_tree(tree)
    files = sum(1 for p in tree.rglob("*") if p.is_file())
    print(f"tree: {files} files, {sum(p.stat().st_size for p in tree.rglob('*')) / 2**20:.0f} MiB")
    zkcli = str(build / "bin" / "zkcli.exe")

    print("add:")
    compare([Side("zkcli add -r -level 9", ["wine", zkcli, "add", winpath(ours), "-r", "-level", "9", "."], cwd=tree,
                  before=fresh(ours)),
             Side("zip -qr -9", ["zip", "-qr", "-9", str(theirs), "."], cwd=tree, before=fresh(theirs))],
            runs, ours="zkcli add -r -level 9", notes=[WORKERS])
    print(f"archive: ours {ours.stat().st_size} bytes, Info-ZIP {theirs.stat().st_size} bytes")
    subprocess.run(["unzip", "-tq", str(ours)], check=True, stdout=subprocess.DEVNULL)

    print("extract (the archive zip made):")
    mine, other = work / "ours", work / "theirs"

    def same():
        if subprocess.run(["diff", "-rq", str(tree), str(mine)], stdout=subprocess.DEVNULL).returncode:
            sys.exit("our extraction differs from the tree")

    compare([Side("zkcli extract -o", ["wine", zkcli, "extract", winpath(theirs), winpath(mine), "-o"],
                  before=fresh(mine), after=same),
             Side("unzip -qo", ["unzip", "-qo", str(theirs), "-d", str(other)], before=fresh(other))],
            runs, ours="zkcli extract -o", notes=[WORKERS])
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
