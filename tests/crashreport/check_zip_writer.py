#!/usr/bin/env python3
"""Checks the archives that crash_report_tests wrote with the peers: unzip -t and zipfile."""
import datetime
import os
import subprocess
import sys
import zipfile

out = sys.argv[1]
src = os.path.join(out, "src")
pattern = bytes((i * 31 + 7) & 0xFF for i in range(700000))
expected = {"big.bin": pattern, "empty.txt": b"", "report.txt": b"a\r\n", "REPORT (2).txt": b"b\r\n"}
sources = {"big.bin": "big.bin", "empty.txt": "empty.txt", "report.txt": "a/report.txt",
           "REPORT (2).txt": "b/report.txt"}
failures = []

for archive, password in (("plain.zip", None), ("secret.zip", "s3nh@ forte")):
    path = os.path.join(out, archive)
    cmd = ["unzip", "-t"] + (["-P", password] if password else []) + [path]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0 or "No errors detected" not in run.stdout:
        failures.append(f"{archive}: unzip -t said {run.returncode}: {run.stdout}{run.stderr}")
    with zipfile.ZipFile(path) as z:
        if password:
            z.setpassword(password.encode())
        names = z.namelist()
        if names != list(expected):
            failures.append(f"{archive}: entries {names}")
            continue
        if z.testzip() is not None:
            failures.append(f"{archive}: testzip failed")
        for info in z.infolist():
            encrypted = bool(info.flag_bits & 1)
            if encrypted != bool(password):
                failures.append(f"{archive}/{info.filename}: encrypted {encrypted}")
            if info.compress_type != zipfile.ZIP_DEFLATED:
                failures.append(f"{archive}/{info.filename}: method {info.compress_type}")
            if z.read(info) != expected[info.filename]:
                failures.append(f"{archive}/{info.filename}: content differs")
            # The entry's time is the file's last write in local time, to DOS's two seconds.
            mtime = datetime.datetime.fromtimestamp(os.path.getmtime(os.path.join(src, sources[info.filename])))
            if abs((datetime.datetime(*info.date_time) - mtime).total_seconds()) > 2:
                failures.append(f"{archive}/{info.filename}: time {info.date_time} for {mtime}")

print("\n".join(failures) or "both archives pass unzip -t and zipfile")
sys.exit(1 if failures else 0)
