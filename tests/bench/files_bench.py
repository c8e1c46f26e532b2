"""The many-files benchmark, run by run_files_bench:

  files_bench.py BUILD_DIR [RUNS]

Archives of small files (about 2 KiB each) are extracted by `zkcli extract` under Wine, set
against make_files.exe, a bare program that only creates the same files with the same sizes
under Wine (folder once, create, one write, set the time, close: the limit of any extractor
there), and against Info-ZIP's native `unzip`, whole processes in turns (timing.py says what is
counted). Two layouts show how the cost grows: folders of 1,000 files (20,000 and 70,000 files),
and every file in one folder (5,000 and 20,000 files), where Wine itself pays more for each new
file the fuller the folder is."""
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import Side, compare, winpath  # noqa: E402

CASES = [(20000, 1000), (70000, 1000), (5000, None), (20000, None)]  # files, files per folder (None: one folder)


def make(data, count, per_folder):
    """The archive and its list of names and sizes, made once."""
    stem = f"files{count}_{per_folder or 'flat'}"
    archive, listing = data / f"{stem}.zip", data / f"{stem}.list"
    if not archive.exists():
        rnd = random.Random(5)
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z, open(listing, "w") as names:
            for n in range(count):
                folder = f"pasta{n // per_folder:03}" if per_folder else "arquivos"
                name, text = f"{folder}/arquivo{n:06}.txt", f"linha {n} de conteudo\n" * rnd.randint(60, 100)
                z.writestr(name, text)
                names.write(f"{name}\t{len(text)}\n")
    return archive, listing


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    data, work = build / "bench-data", build / "files_bench"
    data.mkdir(exist_ok=True)
    zkcli, bare = str(build / "bin" / "zkcli.exe"), str(build / "tests" / "bench" / "make_files.exe")
    for count, per_folder in CASES:
        archive, listing = make(data, count, per_folder)
        print(f"\n{count} files, " + (f"{per_folder} per folder:" if per_folder else "all in one folder:"))
        targets = {name: work / name for name in ("ours", "bare", "unzip")}

        def fresh(target):
            def clear():
                shutil.rmtree(target, ignore_errors=True)
                subprocess.run(["sync"], check=True)
            return clear

        def complete(target):
            def check():
                made = sum(1 for p in target.rglob("*") if p.is_file())
                if made != count:
                    sys.exit(f"{target}: {made} files, not {count}")
            return check

        results = compare(
            [Side("zkcli extract", ["wine", zkcli, "extract", winpath(archive), winpath(targets["ours"]), "-o"],
                  before=fresh(targets["ours"]), after=complete(targets["ours"])),
             Side("bare program (Wine)", ["wine", bare, winpath(listing), winpath(targets["bare"])],
                  before=fresh(targets["bare"]), after=complete(targets["bare"])),
             Side("unzip (native)", ["unzip", "-qo", str(archive), "-d", str(targets["unzip"])],
                  before=fresh(targets["unzip"]), after=complete(targets["unzip"]))],
            runs, ours="zkcli extract",
            notes=["zkcli writes files on 4 worker threads; the bare program and unzip create them one by one."])
        print("files per second (median run): " + ", ".join(
            f"{name} {count / statistics.median(s.wall for s in samples):.0f}" for name, samples in results.items()))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
