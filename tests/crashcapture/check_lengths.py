#!/usr/bin/python3
"""Sets the instruction lengths of our decoder (length_dump) against capstone and objdump.

Usage: check_lengths.py LENGTH_DUMP.EXE [--objdump PE...] [--capstone PE...] [--system32 DLL...]
                         [--random N]

--system32 names libraries of the Wine prefix's system32 folder (WINEPREFIX), checked by capstone.

Every instruction that capstone finds in a linear sweep over the executable sections of each PE
file, every instruction objdump lists for the --objdump files, and every offset of N random bytes
where both decode must have the length our decoder gives; in the PE files our decoder must also
decode every instruction the others decode.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

import capstone
import pefile

MAX_REPORTED = 20


def our_lengths(tool, code):
    """The lengths length_dump (a Windows program run through Wine) writes for every offset."""
    with tempfile.TemporaryDirectory() as folder:
        code_file, lengths_file = os.path.join(folder, "code"), os.path.join(folder, "lengths")
        with open(code_file, "wb") as f:
            f.write(code)
        subprocess.run(["wine", tool, "Z:" + code_file, "Z:" + lengths_file], check=True)
        with open(lengths_file, "rb") as f:
            return f.read()


def code_sections(path):
    pe = pefile.PE(path, fast_load=True)
    base = pe.OPTIONAL_HEADER.ImageBase
    for s in pe.sections:
        if s.Characteristics & 0x20000000:
            data = s.get_data()[: s.Misc_VirtualSize or None]
            yield base + s.VirtualAddress, data


class Tally:
    def __init__(self):
        self.checked = 0
        self.faults = []

    def expect(self, where, code, at, ours, theirs, peer):
        self.checked += 1
        if ours != theirs:
            self.faults.append(f"{where}: {code[at:at + 16].hex(' ')}: ours {ours or 'undecodable'}, {peer} {theirs}")


def sweep_capstone(md, code, base):
    """(offset, length) of a linear sweep that steps one byte over what capstone cannot decode."""
    at = 0
    while at < len(code):
        end = at
        for address, size, _, _ in md.disasm_lite(code[at:], base + at):
            yield address - base, size
            end = address - base + size
        at = end if end > at else at + 1


def code_end(path):
    """Where the linker's tables begin in a MinGW program's .text (see DATA_SYMBOLS): the
    sweep stops there, since data can hold any byte. None for a file without symbols."""
    listing = subprocess.run(["i686-w64-mingw32-nm", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             text=True).stdout
    starts = [int(line.split()[0], 16) for line in listing.splitlines()
              if len(line.split()) == 3 and DATA_SYMBOLS.match(line.split()[2])]
    return min(starts) if starts else None


def check_capstone(md, tally, path):
    end = code_end(path)
    for base, code in code_sections(path):
        if end is not None and base <= end < base + len(code):
            code = code[:end - base]
        lengths = our_lengths(args.tool, code)
        for at, size in sweep_capstone(md, code, base):
            tally.expect(f"{os.path.basename(path)} {base + at:#x}", code, at, lengths[at], size, "capstone")


OBJDUMP_LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")
OBJDUMP_SYMBOL = re.compile(r"^[0-9a-f]+ <(.*)>:$")
# What the linker puts into a MinGW program's .text after the code: tables, not instructions.
DATA_SYMBOLS = re.compile(r"^(__CTOR_LIST__|__DTOR_LIST__|\.ctors|\.dtors|\.gcc_except_table)")


def check_objdump(tally, path):
    sections = list(code_sections(path))
    listing = subprocess.run(["i686-w64-mingw32-objdump", "-d", "-z", "--insn-width=16", path],
                             check=True, stdout=subprocess.PIPE, text=True).stdout
    in_data = False
    for line in listing.splitlines():
        symbol = OBJDUMP_SYMBOL.match(line)
        if symbol:
            in_data = bool(DATA_SYMBOLS.match(symbol.group(1)))
        m = None if in_data else OBJDUMP_LINE.match(line)
        # objdump cuts instructions at symbols and shows the pieces as ".byte".
        if not m or m.group(3).startswith(("(bad)", ".byte")):
            continue
        address, size = int(m.group(1), 16), len(m.group(2).split())
        for base, code in sections:
            if base <= address < base + len(code):
                break
        else:
            continue
        key = (base, id(code))
        if key not in ours_by_section:
            ours_by_section[key] = our_lengths(args.tool, code)
        at, ours = address - base, ours_by_section[key]
        # objdump lists a WAIT and the x87 instruction after it as one line; the processor and
        # capstone see two instructions.
        if code[at] == 0x9B and size > 1 and ours[at] == 1 and ours[at + 1] == size - 1:
            size = 1
        tally.expect(f"{os.path.basename(path)} {address:#x}", code, at, ours[at], size, "objdump")


def check_random(md, tally, count):
    rng = random.Random(20260101)
    code = bytes(rng.getrandbits(8) for _ in range(count))
    lengths = our_lengths(args.tool, code)
    for at in range(len(code)):
        if not lengths[at]:
            continue
        insn = next(md.disasm_lite(code[at:at + 16], 0), None)
        if insn is not None:
            tally.expect(f"random {at}", code, at, lengths[at], insn[1], "capstone")


parser = argparse.ArgumentParser()
parser.add_argument("tool")
parser.add_argument("--objdump", nargs="*", default=[])
parser.add_argument("--capstone", nargs="*", default=[])
parser.add_argument("--system32", nargs="*", default=[])
parser.add_argument("--random", type=int, default=0)
args = parser.parse_args()
system32 = os.path.join(os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")), "drive_c/windows/system32")
args.capstone += [os.path.join(system32, name) for name in args.system32]
ours_by_section = {}

md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
failed = False
for name, run in [("objdump", lambda t: [check_objdump(t, p) for p in args.objdump]),
                  ("capstone", lambda t: [check_capstone(md, t, p) for p in args.capstone]),
                  ("random", lambda t: check_random(md, t, args.random))]:
    tally = Tally()
    run(tally)
    print(f"{name}: {tally.checked} instructions, {len(tally.faults)} with another length")
    for fault in tally.faults[:MAX_REPORTED]:
        print("  " + fault)
    failed |= bool(tally.faults)
sys.exit(1 if failed else 0)
