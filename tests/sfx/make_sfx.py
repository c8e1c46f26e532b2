#!/usr/bin/env python3
"""Builds a self-extractor the way the component lays it out: the stub program, the settings
record (signature, size, options, overwrite mode, message style, texts), then the archive.
Usage: make_sfx.py STUB.bin ARCHIVE OUT [--options N] [--overwrite N] [--text KIND=VALUE ...] [--compress]"""
import argparse
import struct
import zlib

p = argparse.ArgumentParser()
p.add_argument('stub')
p.add_argument('archive')
p.add_argument('out')
p.add_argument('--options', type=lambda v: int(v, 0), default=0)
p.add_argument('--overwrite', type=int, default=1)
p.add_argument('--style', type=int, default=0)
p.add_argument('--text', action='append', default=[])
p.add_argument('--compress', action='store_true')
a = p.parse_args()

block = b''
for item in a.text:
    kind, value = item.split('=', 1)
    block += bytes([int(kind)]) + value.encode('utf-8') + b'\0'
block += b'\0'
options = a.options
if a.compress:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = packer.compress(block) + packer.flush()
    block = struct.pack('<HHI', len(packed), len(block), zlib.crc32(block)) + packed
    options |= 0x8000
block += b'\0' * (-len(block) % 4)
stub = open(a.stub, 'rb').read()[4:]  # the version word stays behind
record = struct.pack('<IHHHH', 0x0C005A44, len(block) + 12, options, a.overwrite, a.style) + block
with open(a.out, 'wb') as f:
    f.write(stub + record + open(a.archive, 'rb').read())
