#!/usr/bin/env python3
"""Writes hostile archives for the interop test: overlap.zip, whose first entry holds the second
entry's whole local record in its data (the stuff of a zip bomb of overlapping entries), and
dot.zip, whose first entry is "./" as libarchive writes it.

Usage: make_hostile.py FOLDER
"""
import struct, sys, zlib, os
out = sys.argv[1]
def local(name, data, at):
    n = name.encode()
    crc = zlib.crc32(data)
    h = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x5821, crc, len(data), len(data), len(n), 0) + n + data
    c = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x5821, crc, len(data), len(data), len(n), 0, 0, 0, 0, 0, at) + n
    return h, c
def finish(body, cds, path):
    cd = b''.join(cds)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(cds), len(cds), len(cd), len(body), 0)
    open(path, 'wb').write(body + cd + end)
# "outer.bin" holds the whole local record of "inner.bin" in its data.
inner_h, inner_c = local('inner.bin', b'inner data', 30 + 9 + 50)
outer_h, outer_c = local('outer.bin', b'x' * 50 + inner_h + b'y' * 20, 0)
finish(outer_h, [outer_c, inner_c], os.path.join(out, 'overlap.zip'))
# "./" first, as libarchive writes it.
body, cds = b'', []
for name, data in (('./', b''), ('./x.txt', b'x'), ('./sub/y.txt', b'y')):
    h, c = local(name, data, len(body))
    body += h
    cds.append(c)
finish(body, cds, os.path.join(out, 'dot.zip'))
