#!/usr/bin/env python3
"""What users get carries no debug information: the program under both names, the zip engine
library, the self-extractor stub, and the copies of the engine (the one the updater writes and
the packed one the zip component unpacks) and of the stub that the program carries as resources
have no debug section and no symbol table, and the program is at most
4.5 MiB. The debug information stays in the build, in the .debug file that the program and the
engine name in their debug links: addr2line given the shipped program finds the program's
start routine and its source line through that link.

  check_shipped.py BIN_DIR
"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib

import pefile

PREFIX = "i686-w64-mingw32-"
PROGRAM_LIMIT = 4.5 * 1024 * 1024
RT_RCDATA = 10


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def sections(path):
    return [fields[1] for fields in (line.split() for line in tool(PREFIX + "objdump", "-h", str(path)).splitlines())
            if len(fields) > 6 and fields[0].isdigit()]


def symbol_count(path):
    return int(pefile.PE(str(path), fast_load=True).FILE_HEADER.NumberOfSymbols)


def carried(pe, kind, name):
    """The bytes of the resource NAME of type KIND (a number or a name; names as windres keeps them)."""
    for entry_kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind not in (entry_kind.id, entry_kind.name and str(entry_kind.name)):
            continue
        for entry in entry_kind.directory.entries:
            if entry.name is not None and str(entry.name) == name:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    raise AssertionError(f"the program carries no resource {kind}/{name}")


def unpacked_engine(packed):
    """The engine library from its resource: version, method 8, CRC-32, then raw deflate."""
    _, method, crc = struct.unpack_from("<iHI", packed)
    assert method == 8, method
    library = zlib.decompress(packed[10:], -15)
    assert zlib.crc32(library) == crc, "the carried engine library fails its CRC"
    return library


def faults_of(label, path):
    found = []
    debug = [name for name in sections(path) if name.startswith((".debug", ".zdebug"))]
    if debug:
        found.append(f"{label}: debug sections {debug}")
    if symbol_count(path):
        found.append(f"{label}: {symbol_count(path)} symbols")
    return found


def main():
    bin_dir = pathlib.Path(sys.argv[1])
    program = bin_dir / "RIDARORUVIZ.EXE"
    faults = []
    pe = pefile.PE(str(program))
    engine = (bin_dir / "ZipEng190.dll").read_bytes()
    with tempfile.TemporaryDirectory() as scratch:
        copies = {
            "engine the updater writes": carried(pe, "DLLFILE", "ZIPENG190DLL"),
            "packed engine": unpacked_engine(carried(pe, RT_RCDATA, "ZERESDLL191")),
            "stub inside the program": carried(pe, RT_RCDATA, "ZERESSFX191")[4:],
        }
        shipped = [("program", program), ("zip tool", bin_dir / "VOZEVU.EXE"),
                   ("engine library", bin_dir / "ZipEng190.dll"), ("stub", bin_dir / "ZKSFX191.exe")]
        for n, (label, data) in enumerate(copies.items()):
            path = pathlib.Path(scratch, f"copy{n}")
            path.write_bytes(data)
            shipped.append((label, path))
            if label != "stub inside the program" and data != engine:
                faults.append(f"{label}: another library than the engine shipped beside the program")
        for label, path in shipped:
            faults += faults_of(label, path)
    size = program.stat().st_size
    print(f"{program.name}: {size} bytes ({size / 1024 / 1024:.2f} MiB)")
    if size > PROGRAM_LIMIT:
        faults.append(f"the program has {size} bytes, more than 4.5 MiB")

    debug_copies = [bin_dir / "RIDARORUVIZ.EXE.debug", bin_dir / "ZipEng190.dll.debug"]
    for debug in debug_copies:
        if not debug.exists() or ".debug_info" not in sections(debug):
            faults.append(f"{debug.name}: no debug information kept in the build")
    if not faults:
        # The start routine's address from the debug copy's symbols, its place through the program.
        start = next(line.split()[0] for line in tool(PREFIX + "nm", str(debug_copies[0])).splitlines()
                     if line.endswith(" T _WinMain@16"))
        function, place = tool(PREFIX + "addr2line", "-f", "-e", str(program), f"0x{start}").splitlines()[:2]
        file, _, line = place.split(" ")[0].rpartition(":")
        if function != "WinMain@16" or not file.endswith("/app/Program.cpp") or not line.isdigit() or line == "0":
            faults.append(f"addr2line through the program's debug link: {function} {place}")

    print("\n".join(faults) or "nothing of the debug information ships")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
