#!/usr/bin/env python3
"""Builds the zip component's message tables from resources/lang/<TAG>.txt.

  zipmsg.py builtin US.txt out.cpp     the built-in table (single-byte texts) as a C++ array
  zipmsg.py resource LANGDIR out.bin   one block per language file present, in tag order

A block: language id (16), body length L (16), tag (4, NUL-padded), CRC-32 of the table (32),
then the table as raw deflate; L counts the CRC and the deflated bytes.
"""
import re
import struct
import sys
import zlib
from pathlib import Path

# Tag -> Windows language id of each translated table, in the order the blocks are stored.
LANGUAGES = [
    ("BR", 0x0416), ("CN", 0x0804), ("CT", 0x0403), ("CZ", 0x0405), ("DE", 0x0407),
    ("DK", 0x0406), ("ES", 0x040A), ("FI", 0x040B), ("FR", 0x040C), ("GR", 0x0408),
    ("HU", 0x040E), ("IT", 0x0410), ("JP", 0x0411), ("KO", 0x0412), ("MY", 0x043E),
    ("NL", 0x0413), ("NO", 0x0414), ("PL", 0x0415), ("RO", 0x0418), ("RU", 0x0419),
    ("S1", 0x0C0A), ("SP", 0x040A), ("SW", 0x041D), ("TW", 0x0404), ("YU", 0x081A),
]
BUILTIN = ("US", 0x0409)
MAX_ID = 511
MAX_TABLE = 20000  # the loader refuses tables of this size or more
MIN_TABLE = 50
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}
FORMAT_SPEC = re.compile(r"%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?[a-zA-Z%]")


def fail(path, line, why):
    sys.exit(f"{path}:{line}: {why}")


def unescape(path, line, text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in ESCAPES:
                fail(path, line, "unknown escape")
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_texts(path):
    texts = {}
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\r\n")
            if n == 1 and line.startswith("\ufeff"):
                line = line[1:]
            if not line or line.startswith("#"):
                continue
            ident, tab, text = line.partition("\t")
            if not tab or not ident.isdigit() or int(ident) > MAX_ID:
                fail(path, n, "expected ID<TAB>TEXT with an ID from 0 to 511")
            if int(ident) in texts:
                fail(path, n, f"id {ident} given twice")
            if not text:
                fail(path, n, "empty text")
            texts[int(ident)] = unescape(path, n, text)
    if not texts:
        fail(path, 0, "no texts")
    return texts


def check_formats(path, texts, english):
    # A translation that changes the format specifiers would break the formatting of its message.
    for ident, text in texts.items():
        if ident not in english:
            fail(path, 0, f"id {ident} has no English text")
        if FORMAT_SPEC.findall(text) != FORMAT_SPEC.findall(english[ident]):
            fail(path, 0, f"id {ident}: format specifiers differ from the English text")


def ranges_of(ids):
    out = []
    for ident in ids:
        if out and out[-1][1] == ident - 1:
            out[-1][1] = ident
        else:
            out.append([ident, ident])
    return out


def build_table(texts, wide):
    """Header words, ranges (last, first, list index), end mark, offset lists, then the texts."""
    ids = sorted(texts)
    ranges = ranges_of(ids)
    words = [1, len(ids), 0, 1 if wide else 0]
    list_index = 4 + 3 * (len(ranges) + 1)
    for first, last in ranges:
        words += [last, first, list_index]
        list_index += last - first + 1
    words += [0xFFFF, 0xFFFF, 0]
    offsets_at = len(words)
    words += [0] * (list_index - offsets_at)
    body = bytearray()
    start = 2 * len(words)
    for ident in ids:
        if wide:
            data = texts[ident].encode("utf-16-le") + b"\0\0"
            position = (start + len(body)) // 2
        else:
            data = texts[ident].encode("cp1252") + b"\0"
            position = start + len(body)
        if position > 0xFFFF:
            sys.exit("table too large for 16-bit positions")
        words[offsets_at + sum(1 for i in ids if i < ident)] = position
        body += data
    table = struct.pack(f"<{len(words)}H", *words) + bytes(body)
    if len(table) < MIN_TABLE:
        table += b"\0" * (MIN_TABLE - len(table))
    if len(table) >= MAX_TABLE:
        sys.exit(f"table of {len(table)} bytes is too large")
    return table


def build_block(tag, langid, table):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = packer.compress(table) + packer.flush()
    length = 4 + len(packed)
    if length > 0xFFFF:
        sys.exit(f"{tag}: deflated table too large")
    return struct.pack("<HH4sI", langid, length, tag.encode("ascii"), zlib.crc32(table)) + packed


def builtin(source, target):
    table = build_table(read_texts(source), wide=False)
    block = build_block(*BUILTIN, table)
    rows = [", ".join(f"0x{b:02x}" for b in block[i:i + 16]) for i in range(0, len(block), 16)]
    Path(target).write_text(
        "// Generated from resources/lang/US.txt by tools/zipmsg.py; do not edit.\n"
        "#include <cstddef>\n#include <cstdint>\n\n"
        "extern const std::uint8_t kZKBuiltinBlock[] = {\n  " + ",\n  ".join(rows) + "\n};\n"
        "extern const std::size_t kZKBuiltinBlockSize = sizeof(kZKBuiltinBlock);\n",
        encoding="ascii")


def resource(langdir, target):
    langdir = Path(langdir)
    english = read_texts(langdir / f"{BUILTIN[0]}.txt")
    out = bytearray()
    for tag, langid in LANGUAGES:
        path = langdir / f"{tag}.txt"
        if not path.exists():
            continue  # translations arrive one by one; the tests count the blocks
        texts = read_texts(path)
        check_formats(path, texts, english)
        out += build_block(tag, langid, build_table(texts, wide=True))
    Path(target).write_bytes(bytes(out))


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("builtin", "resource"):
        sys.exit(__doc__)
    (builtin if sys.argv[1] == "builtin" else resource)(sys.argv[2], sys.argv[3])
