#!/usr/bin/python3
"""Seeds of the archive reader's fuzz target that take the paths plain archives do not: a Zip64
end record with its locator, written by Info-ZIP's zip (-fz), and an entry carrying NTFS times.

  make_seeds.py        writes seeds/zip64-end.zip and seeds/ntfs-times.zip
"""
import os
import struct
import subprocess
import tempfile
import zipfile
from pathlib import Path

SEEDS = Path(__file__).resolve().parent / "seeds"


def zip64_end():
    with tempfile.TemporaryDirectory() as work:
        Path(work, "grande.txt").write_text("conteudo de um arquivo grande\n")
        os.utime(Path(work, "grande.txt"), (1765584000, 1765584000))
        # -X leaves out the owner and time fields, so the seed stays the same from run to run.
        subprocess.run(["zip", "-q", "-X", "-fz", "z.zip", "grande.txt"], cwd=work, check=True)
        (SEEDS / "zip64-end.zip").write_bytes(Path(work, "z.zip").read_bytes())


def ntfs_times():
    # Tag 0x000A: 4 reserved bytes, then attribute 1 of 24 bytes: modified, accessed, created.
    times = struct.pack("<QQQ", 134100576000000000, 134100576010000000, 134100575990000000)
    extra = struct.pack("<HHIHH", 0x000A, 32, 0, 1, 24) + times
    info = zipfile.ZipInfo("datas.txt", (2025, 12, 13, 9, 30, 0))
    info.extra = extra
    with zipfile.ZipFile(SEEDS / "ntfs-times.zip", "w") as z:
        z.writestr(info, "com horarios NTFS\n")


if __name__ == "__main__":
    zip64_end()
    ntfs_times()
