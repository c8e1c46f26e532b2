#!/usr/bin/env python3
"""Writes the expected values of the crash facility's codecs, computed by Python's own modules
(hashlib, binascii, base64, zlib, gzip) and by an independent reading of the cipher's formulas.

Inputs are either hex bytes or "pattern:N", N bytes of the pattern (i * 31 + 7) & 0xFF that the
C++ tests make the same way."""
import base64
import binascii
import gzip
import hashlib
import io
import os
import sys
import zlib


def pattern(n):
    return bytes((i * 31 + 7) & 0xFF for i in range(n))


def tea_key(text):
    d = hashlib.md5(text).digest()
    return [int.from_bytes(d[i:i + 4], "big") for i in range(0, 16, 4)]


M = 0xFFFFFFFF
DELTA = 0x9E3779B9


def tea_encrypt(block, k):
    y, z = int.from_bytes(block[:4], "big"), int.from_bytes(block[4:], "big")
    s = 0
    for _ in range(32):
        s = (s + DELTA) & M
        y = (y + (((z << 4) & M) + (z ^ k[0]) + ((z >> 5) ^ s) + k[1])) & M
        z = (z + (((y << 4) & M) + (y ^ k[2]) + ((y >> 5) ^ s) + k[3])) & M
    return y.to_bytes(4, "big") + z.to_bytes(4, "big")


def tea_decrypt(block, k):
    y, z = int.from_bytes(block[:4], "big"), int.from_bytes(block[4:], "big")
    s = 0xC6EF3720
    for _ in range(32):
        z = (z - (((y << 4) & M) + (y ^ k[2]) + ((y >> 5) ^ s) + k[3])) & M
        y = (y - (((z << 4) & M) + (z ^ k[0]) + ((z >> 5) ^ s) + k[1])) & M
        s = (s - DELTA) & M
    return y.to_bytes(4, "big") + z.to_bytes(4, "big")


def tea_decrypt_cbc(data, k):
    chain = bytes.fromhex("3C9E51A7D2086BF4")
    out = b""
    full = len(data) // 8 * 8
    for i in range(0, full, 8):
        c = data[i:i + 8]
        out += bytes(a ^ b for a, b in zip(tea_decrypt(c, k), chain))
        chain = c
    if len(data) > full:
        chain = tea_encrypt(chain, k)
        out += bytes(a ^ b for a, b in zip(data[full:], chain))
    return out


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for n in (0, 1, 55, 56, 63, 64, 65, 119, 120, 1 << 20):
        lines.append("md5 pattern:%d %s" % (n, hashlib.md5(pattern(n)).hexdigest()))
    for data in (b"", b"a", b"123456789", "Exceção às 10h".encode("cp1252"), pattern(300)):
        lines.append("crc16 %s %d" % (data.hex() or "-", binascii.crc_hqx(data, 0)))
    for n in (0, 1, 2, 3, 4, 5, 6, 40, 61):
        data = pattern(n)[::-1]
        lines.append("base64 %s %s" % (data.hex() or "-", base64.b64encode(data).decode() or "-"))
    for key in (b"", b"chave secreta \xe9"):
        k = tea_key(key)
        for n in (8, 11, 16, 3):
            data = pattern(n + 5)[5:]
            lines.append("teacbc %s %s %s" % (key.hex() or "-", data.hex(), tea_decrypt_cbc(data, k).hex()))
        block = pattern(8)
        lines.append("teaenc %s %s %s" % (key.hex() or "-", block.hex(), tea_encrypt(block, k).hex()))
    with open(os.path.join(out, "codecs.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

    # Inflate inputs: whole streams, a truncated one, one that needs a preset dictionary, and a
    # small stream of 10 MiB of zeros (deflate cannot go far below a thousandth).
    data = pattern(100000)
    whole = zlib.compress(data, 9)
    files = {
        "whole.z": whole,
        "truncated.z": whole[: len(whole) // 2],
        "no_trailer.z": whole[:-4],
        "empty.z": zlib.compress(b""),
        "bomb.z": zlib.compress(bytes(10 << 20), 9),
        "garbage.z": b"\x78\x9c" + bytes(range(200, 240)),
    }
    c = zlib.compressobj(9, zdict=b"dicionario da fabrica")
    files["dictionary.z"] = c.compress(b"dicionario da fabrica " * 40) + c.flush()
    # A web program's compressed page as Python's gzip writes it, its header naming the file
    # (flag bit 3), and the same cut short.
    page = b"<html><body>" + b"<p>Pedido 1001: Dipirona</p>\r\n" * 200 + b"</body></html>"
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="pagina.html", mode="wb", fileobj=buffer, mtime=0) as packed:
        packed.write(page)
    files["page.html"] = page
    files["page.gz"] = buffer.getvalue()
    files["page_truncated.gz"] = buffer.getvalue()[:-20]
    for name, content in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)


main()
