"""Replays each fuzz target's inputs under its coverage build and prints the lines reached, run by
fuzz_coverage:

  fuzz_coverage.py [-v] COVERAGE_DIR CORPUS_DIR ROOT

A target's inputs are the folders its test names (its seeds; the coverage build's own corpus
folder is empty) and CORPUS_DIR/NAME. Lines are counted in the sources outside tests/ that the
target is linked from, as llvm-cov counts them."""
import json
import os
import pathlib
import subprocess
import sys


def main():
    args = sys.argv[1:]
    verbose = args[0] == "-v"
    if verbose:
        args = args[1:]
    build, corpus, root = (pathlib.Path(a).resolve() for a in args)
    tests = json.load(open(build / "fuzz_tests.json"))["tests"]
    profiles = build / "profiles"
    profiles.mkdir(exist_ok=True)
    print(f"{'target':24} {'inputs':>7} {'lines':>13} {'covered':>8}")
    for test in sorted(tests, key=lambda t: t["name"]):
        name, command = test["name"], test["command"]
        binary = command[1]
        folders = [a for a in command[2:] if not a.startswith("-") and os.path.isdir(a)]
        if (corpus / name).is_dir():
            folders.append(str(corpus / name))
        inputs = sum(1 for f in folders for p in pathlib.Path(f).iterdir() if p.is_file())
        raw, merged = profiles / f"{name}.profraw", profiles / f"{name}.profdata"
        raw.unlink(missing_ok=True)
        # -runs=0 runs every input once and stops; the inputs are known not to fail.
        subprocess.run([binary, "-runs=0", *folders], env={**os.environ, "LLVM_PROFILE_FILE": str(raw)},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["llvm-profdata", "merge", "-sparse", str(raw), "-o", str(merged)], check=True)
        summary = json.loads(subprocess.run(
            ["llvm-cov", "export", "-summary-only", binary, f"-instr-profile={merged}"],
            capture_output=True, text=True, check=True).stdout)
        files = [(os.path.normpath(f["filename"]), f["summary"]["lines"]) for f in summary["data"][0]["files"]]
        files = [(n, lines) for n, lines in files
                 if n.startswith(str(root) + os.sep) and not n.startswith(str(root / "tests") + os.sep)]
        count = sum(lines["count"] for _, lines in files)
        covered = sum(lines["covered"] for _, lines in files)
        share = 100.0 * covered / count if count else 0.0
        print(f"{name:24} {inputs:7} {covered:6}/{count:<6} {share:7.1f}%")
        if verbose:
            for filename, lines in files:
                print(f"    {os.path.relpath(filename, root):52} {lines['covered']:6}/{lines['count']:<6} "
                      f"{lines['percent']:6.1f}%")


if __name__ == "__main__":
    main()
