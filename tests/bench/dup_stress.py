"""The duplicate-name stress run, run by run_dup_stress:

  dup_stress.py BUILD_DIR [RUNS]

Archives whose second entry lands on the file of the first ("same.txt" twice, "A.txt" then
"a.txt", each alone and behind 40 files that keep the engine's workers busy) are extracted by
`zkcli extract` RUNS times each (200 by default), twice as many at once as there are cores, while
one busy loop per core loads the machine. The component aborts on a duplicate name by default,
so every run must fail with the message "Skipping: " and the skipped entry's name, and must have
written the first entry whole, with nothing of the second. Not a benchmark and not a test: a
race shows only now and then, so this repeats what a test does once. Prints how many runs went
wrong in each way and exits non-zero when any did. Its load and its runs end by themselves."""
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import time
import warnings
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import winpath  # noqa: E402

BUSY = 40
CASES = [  # archive stem, first name, second name, with the busy files in front
    ("same", "same.txt", "same.txt", False),
    ("case", "A.txt", "a.txt", False),
    ("same_busy", "same.txt", "same.txt", True),
    ("case_busy", "A.txt", "a.txt", True),
]
DEADLINE_S = 30 * 60


def make(data, stem, first, second, busy):
    archive = data / f"dup_{stem}.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        if busy:
            for n in range(BUSY):
                z.writestr(f"ocupado{n:02}.bin", bytes([n]) * (256 << 10))
        z.writestr(first, "first")
        # zipfile warns about a second entry of one name; that entry is the point here.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr(second, "second")
    return archive


def one_run(zkcli, archive, target, first, second, busy):
    """What went wrong in one extraction, or None."""
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    try:
        done = subprocess.run(["wine", zkcli, "extract", winpath(archive), winpath(target)],
                              capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        return "hung"
    files = {p.name: p.read_bytes() for p in target.iterdir() if p.is_file()}
    shutil.rmtree(target, ignore_errors=True)
    if done.returncode == 0:
        return "reported success"
    if files.get(first) != b"first":
        return "first entry lost" if first not in files else "first entry wrong"
    if len(files) != 1 + (BUSY if busy else 0):
        return f"{len(files)} files written"
    message = done.stderr.decode("utf-8", "replace")
    if message != f"Skipping: {second}\n":
        return f"message {message!r}"
    return None


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    data, work = build / "bench-data", build / "dup_stress"
    data.mkdir(exist_ok=True)
    zkcli = str(build / "bin" / "zkcli.exe")
    cores = os.cpu_count() or 1
    load = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(cores)]
    started = time.monotonic()
    failed = 0
    try:
        for stem, first, second, busy in CASES:
            archive = make(data, stem, first, second, busy)
            problems, ran = {}, 0
            with concurrent.futures.ThreadPoolExecutor(max_workers=2 * cores) as pool:
                jobs = [pool.submit(one_run, zkcli, archive, work / stem / str(n), first, second, busy)
                        for n in range(runs)]
                for job in concurrent.futures.as_completed(jobs):
                    if job.cancelled():
                        continue
                    ran += 1
                    problem = job.result()
                    if problem:
                        problems[problem] = problems.get(problem, 0) + 1
                    if time.monotonic() - started > DEADLINE_S:
                        for j in jobs:
                            j.cancel()
            bad = sum(problems.values())
            failed += bad
            print(f"{stem}: {ran} runs, {bad} wrong" + "".join(f"; {n} {p}" for p, n in sorted(problems.items())))
    finally:
        for p in load:
            p.kill()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{failed} wrong runs in {time.monotonic() - started:.0f} s, {cores} busy loops beside the runs")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
