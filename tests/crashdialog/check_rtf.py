#!/usr/bin/python3
"""Holds the RTF the dialog tests wrote against unrtf: the text comes back whole (escaped braces,
backslashes and bytes of the ANSI page included) and the colours are those of the table."""
import pathlib
import re
import subprocess
import sys

folder = pathlib.Path(sys.argv[1])
failures = []


def unrtf(path, mode):
    done = subprocess.run(["unrtf", "--nopict", mode, str(path)], capture_output=True)
    if done.returncode != 0:
        failures.append(f"unrtf {mode} {path.name}: {done.stderr[-300:]!r}")
    return done.stdout.decode("cp1252", "replace")


def words(text):
    """The text's words: unrtf writes a tab for the CPU part's column gap and keeps control bytes."""
    return "".join(c if c > " " else " " for c in text).split()


for name in ("general", "cpu"):
    expected = (folder / f"{name}.txt").read_bytes().decode("cp1252")
    text = unrtf(folder / f"{name}.rtf", "--text")
    body = text.split("-----------------\n", 1)[-1] if text.startswith("###") else text
    if words(body) != words(expected):
        failures.append(f"{name}: unrtf's text differs:\n{words(body)}\n{words(expected)}")
general = folder / "general.rtf"

html = unrtf(general, "--html").lower()
for colour, what in [("#006464", "version line"), ("#282828", "section titles"), ("#a00000", "field numbers"),
                     ("#0000a0", "values"), ("#000000", "labels")]:
    if colour not in html:
        failures.append(f"{what}: colour {colour} missing in unrtf's html")
if not re.search(r"#0000a0[^>]*>[^<]*\\\{evil\}", html.replace("&#92;", "\\")) and "\\{evil}" not in html:
    failures.append("the escaped value did not come back")

assembler_html = unrtf(folder / "assembler.rtf", "--html").lower()
for colour in ("#a00000", "#0000a0", "#006400", "#505050"):
    if colour not in assembler_html:
        failures.append(f"assembler: colour {colour} missing")

cpu_html = unrtf(folder / "cpu.rtf", "--html").lower()
for colour in ("#282828", "#0000a0", "#a00000"):
    if colour not in cpu_html:
        failures.append(f"cpu: colour {colour} missing")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} failures")
sys.exit(1 if failures else 0)
