#!/usr/bin/env python3
"""Packs the engine library as the program carries it: a 32-bit version, then the method (8) and
the CRC-32 of the library, then the library as raw deflate."""
import struct
import sys
import zlib

library, version, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(library, 'rb').read()
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
body = packer.compress(data) + packer.flush()
with open(out, 'wb') as f:
    f.write(struct.pack('<iHI', version, 8, zlib.crc32(data) & 0xFFFFFFFF) + body)
