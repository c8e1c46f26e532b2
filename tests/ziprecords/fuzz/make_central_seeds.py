#!/usr/bin/python3
"""Seeds of the central-record fuzz target that take the UTF-8 name block and Zip64 values: the
central directories of an archive whose entry carries a UTF-8 path extra field (0x7075, with the
CRC-32 of the stored name) beside a plain stand-in for its name, and of one that Info-ZIP's zip
writes with Zip64 fields (-fz).

  make_central_seeds.py        writes central-seeds/utf8-path and central-seeds/zip64
"""
import io
import os
import struct
import subprocess
import tempfile
import zipfile
import zlib
from pathlib import Path

SEEDS = Path(__file__).resolve().parent / "central-seeds"


def central_directory(archive):
    """The directory's bytes, found through the Zip64 end record when there is one, else through
    the plain end record (the last 22 bytes: no comment)."""
    zip64 = archive.rfind(b"PK\x06\x06")
    if zip64 >= 0:
        size, offset = struct.unpack("<QQ", archive[zip64 + 40:zip64 + 56])
    else:
        size, offset = struct.unpack("<II", archive[-22 + 12:-22 + 20])
    return archive[offset:offset + size]


def utf8_path():
    utf8 = "relat\u00f3rio de a\u00e7\u00e3o.txt".encode("utf-8")
    # The name field holds a plain stand-in, as tools write it for a name its page cannot hold.
    stored = b"relatorio de acao.txt"
    block = b"\x01" + struct.pack("<I", zlib.crc32(stored)) + utf8
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        info = zipfile.ZipInfo(stored.decode("ascii"), (2025, 12, 13, 9, 30, 0))
        info.extra = struct.pack("<HH", 0x7075, len(block)) + block
        z.writestr(info, "texto\n")
        z.writestr(zipfile.ZipInfo("pasta/outro.txt", (2025, 12, 13, 9, 31, 0)), "outro\n")
    (SEEDS / "utf8-path").write_bytes(central_directory(buffer.getvalue()))


def zip64():
    with tempfile.TemporaryDirectory() as work:
        Path(work, "grande.txt").write_text("conteudo\n")
        os.utime(Path(work, "grande.txt"), (1765584000, 1765584000))
        subprocess.run(["zip", "-q", "-X", "-fz", "z.zip", "grande.txt"], cwd=work, check=True)
        data = Path(work, "z.zip").read_bytes()
    (SEEDS / "zip64").write_bytes(central_directory(data))


if __name__ == "__main__":
    utf8_path()
    zip64()
