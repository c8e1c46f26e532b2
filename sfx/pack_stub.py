#!/usr/bin/env python3
"""Writes the stub as the component carries it: a 32-bit little-endian version, then the program."""
import struct
import sys

program, version, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(program, 'rb').read()
with open(out, 'wb') as f:
    f.write(struct.pack('<i', version) + data)
