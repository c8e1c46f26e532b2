"""Counts test cases: a test program that wrote a GoogleTest report counts its cases,
any other CTest test counts as one. Names the programs that passed only when run a second time,
then prints the closing line 'N passed, N failed'."""
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

results = pathlib.Path(sys.argv[1])
passed = failed = 0
ctest = results / "ctest.xml"
programs = ET.parse(ctest).getroot().iter("testcase") if ctest.exists() else []
for program in programs:
    name = program.get("name")
    program_failed = program.get("status") not in ("run", "passed", None) or \
        program.find("failure") is not None
    report = results / f"{name}.xml"
    cases = []
    if report.exists():
        try:
            cases = list(ET.parse(report).getroot().iter("testcase"))
        except ET.ParseError:
            cases = []
    if not cases:
        failed += program_failed
        passed += not program_failed
        continue
    bad = sum(1 for c in cases if c.find("failure") is not None or c.find("error") is not None)
    run = sum(1 for c in cases if c.get("result", "completed") != "skipped" and c.get("status") != "notrun")
    # A program that crashed after its report still fails as a whole.
    if program_failed and bad == 0:
        bad = 1
    failed += bad
    passed += max(run - bad, 0)
log = results / "ctest.log"
if log.exists():
    outcomes = re.findall(r"Test +#\d+: (\S+) \.*\s*(\*\*\*\w+|Passed)", log.read_text(errors="replace"))
    again = sorted({name for name, how in outcomes if how != "Passed"} & {name for name, how in outcomes if how == "Passed"})
    if again:
        print("passed only on a second run: " + ", ".join(again))
print(f"{passed} passed, {failed} failed")
