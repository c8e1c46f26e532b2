#!/usr/bin/python3
"""A seed of the deflate decoder's fuzz target whose output outgrows the 32 KiB window many times
over, so that matches reach back across the window's end: a 1,000-byte pattern repeated to
150,000 bytes, raw deflate by Python's zlib.

  make_seeds.py        writes seeds/window-wrap
"""
import random
import zlib
from pathlib import Path

pattern = bytes(random.Random(7).randrange(256) for _ in range(1000))
z = zlib.compressobj(9, zlib.DEFLATED, -15)
data = z.compress(pattern * 150) + z.flush()
(Path(__file__).resolve().parent / "seeds" / "window-wrap").write_bytes(data)
