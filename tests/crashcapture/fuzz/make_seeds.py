#!/usr/bin/python3
"""Seeds of the fuzz targets of the compiled-in data block, the options stream and inflation:
valid inputs of each kind, so that the fuzzers start past the first checks.

  make_seeds.py DEBUG_SAMPLE_DLL

DEBUG_SAMPLE_DLL is the sample library the debug fixtures build (build/host/debugdata or
build/tests/crashcapture/debugdata). Writes, beside this script:
  inflate-seeds/     zlib streams from Python's zlib: empty, stored, fixed and dynamic Huffman
                     codes, a long run of zeros, a preset dictionary, a small window, and one cut
                     short (fuzz_inflate)
  options-seeds/     the program's options (resources/crash/CrashOptions.txt) as the build tool
                     writes them, read as each stream version the reader knows, and patches to
                     the target's own stream (fuzz_options_stream)
  debugdata-seeds/   data blocks of the sample's own code as the build tool writes them, one per
                     block layout the reader knows, as a resource and appended to a file, and its
                     compact debug data alone under each names version (fuzz_debug_data)
Names are enciphered under "fuzz", the password the target reads them with.
"""
import os
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(ROOT / "tools"))
import vddata  # noqa: E402  the build step that writes the data block

PASSWORD = "fuzz"
OPTIONS = ROOT / "resources" / "crash" / "CrashOptions.txt"
TEXTS = ROOT / "crash" / "capture" / "base" / "ETexts.cpp"
# The debug target's first byte: odd for a block (bit 1 set: appended to a file); else bits 1-3
# pick the names version among these and bit 4 says the password is known.
NAMES_VERSIONS = [404, 422, 450, 501, 6020]


def write(folder, name, data):
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(data)


def zlib_stream(data, level=9, wbits=15, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None):
    z = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy, **({"zdict": zdict} if zdict else {}))
    return z.compress(data) + z.flush()


def inflate_seeds():
    folder = HERE / "inflate-seeds"
    text = b"".join(b"linha %d do registo de falhas\r\n" % (i % 97) for i in range(400))
    seeds = {
        "empty": zlib_stream(b""),
        "stored": zlib_stream(text[:300], level=0),
        "fixed": zlib_stream(text[:600], strategy=zlib.Z_FIXED),
        "dynamic": zlib_stream(text),
        "zeros": zlib_stream(bytes(1 << 20)),
        "dictionary": zlib_stream(text[:400], zdict=text[400:800]),
        "small-window": zlib_stream(text, wbits=9),
        "cut-short": zlib_stream(text)[:-9],
    }
    for name, data in seeds.items():
        write(folder, name, data)


def options_seeds():
    folder = HERE / "options-seeds"
    values, texts, filters = vddata.read_options(OPTIONS, TEXTS)
    stream = vddata.options_stream(values, texts, filters)
    # First byte odd: the next two give the version the rest is read as. The program's stream is
    # of the newest layout; under older versions its bytes fall into the older fields.
    for version in (6020, 600, 550, 501, 450, 422, 420, 404):
        write(folder, f"stream-{version}", bytes([1]) + struct.pack("<H", version) + stream)
    # First byte even: (offset, byte) patches to the target's own stream; bit 1 also cuts it.
    write(folder, "patches", bytes([0]) + bytes([0x10, 0, 1, 0x20, 0, 0x30, 0x40, 0, 2]))
    write(folder, "patches-cut", bytes([2, 0x80, 0]) + bytes([0x05, 0, 0xFF]))


def sample_places(image):
    symbols = vddata.Symbols(image)
    ranges = vddata.code_ranges(image)
    frames = vddata.outermost_frames(image, [start for start, _ in ranges])
    names = vddata.demangled({f for f, _, _ in frames if f != "??"})
    return [p for p in vddata.places(ranges, frames, names, symbols) if p.unit.startswith("Sample")]


def debug_data(image, places, version):
    cipher = vddata.Scramble() if version < 500 else vddata.Cipher(PASSWORD)
    writer = vddata.UnitWriter(image, cipher, version)
    writer.write(places)
    return writer.data()


def debug_data_seeds(dll):
    folder = HERE / "debugdata-seeds"
    image = vddata.Image(dll)
    places = sample_places(image)
    values, texts, filters = vddata.read_options(OPTIONS, TEXTS)
    # The records of the two routines the facility patches, at made-up offsets.
    symbols = struct.pack("<Bi4x", 0, 0x120) + struct.pack("<Bi4x", 1, 0x180)
    # First byte 1 for the resource form, 3 for the form appended to a file.
    for version, form in ((6020, 1), (600, 1), (550, 1), (501, 1), (460, 1), (440, 1), (440, 3), (6020, 3)):
        layout = 6020 if version >= 600 else version
        options = vddata.options_stream(values, texts, filters, layout)
        data = vddata.assemble(version, bytes(8), options, debug_data(image, places, layout), symbols, 0, form == 3)
        name = "sample-block" if form == 1 else "sample-appended"
        write(folder, f"{name}-{version}", bytes([form]) + data)
    for i, version in enumerate(NAMES_VERSIONS):
        write(folder, f"sample-units-{version}", bytes([i << 1 | 0x10]) + debug_data(image, places, version))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    inflate_seeds()
    options_seeds()
    debug_data_seeds(sys.argv[1])
    for folder in ("inflate-seeds", "options-seeds", "debugdata-seeds"):
        for path in sorted((HERE / folder).iterdir()):
            print(f"{folder}/{path.name}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
