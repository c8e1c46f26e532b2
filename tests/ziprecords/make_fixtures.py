#!/usr/bin/env python3
"""Archives made by real tools for the record tests, written into the folder given as argument.

Run by CTest before the tests (fixture "ziprecords_archives"); needs Info-ZIP zip and Python.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile

out = os.path.abspath(sys.argv[1])
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
src = os.path.join(out, "src")
os.makedirs(src)

rng = random.Random(20261212)
with open(os.path.join(src, "a.txt"), "wb") as f:
    f.write(b"alpha\n" * 100)
with open(os.path.join(src, "b.bin"), "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(3000)))
with open(os.path.join(src, "big.bin"), "wb") as f:
    f.write(bytes(rng.getrandbits(8) for _ in range(200_000)))  # incompressible: 4 parts of 64 KiB


def zip_tool(*args):
    subprocess.run(["zip", "-q", "-X", *args], cwd=src, check=True)


# The 22-byte archive: an end record and nothing else.
zipfile.ZipFile(os.path.join(out, "empty.zip"), "w").close()

zip_tool(os.path.join(out, "plain.zip"), "a.txt", "b.bin")
zip_tool("-fz", os.path.join(out, "zip64.zip"), "a.txt", "b.bin")
zip_tool("-s", "64k", os.path.join(out, "split.zip"), "big.bin", "a.txt")

with zipfile.ZipFile(os.path.join(out, "python.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("pasta/relat\u00f3rio.txt", b"dados\n" * 20)  # flagged UTF-8 (bit 11)
    z.writestr("plain.txt", b"x")
    z.comment = b"comentario"

# A comment that ends with a well-formed end record of its own: a search that trusts the first
# signature it meets from the end takes the comment for the archive.
fake = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0, 0, 0, 0, 0)
with zipfile.ZipFile(os.path.join(out, "comment_sig.zip"), "w") as z:
    z.writestr("inside.txt", b"inside\n")
    z.comment = b"note " + fake

# A program stub in front; offsets inside stay as zip wrote them (relative to the archive).
with open(os.path.join(out, "stub.zip"), "wb") as f:
    f.write(b"MZ" + b"\0" * 1022)
    with open(os.path.join(out, "plain.zip"), "rb") as z:
        f.write(z.read())

shutil.rmtree(src)
