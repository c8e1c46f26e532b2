#!/usr/bin/python3
"""Sets our disassembler (disasm_dump) against objdump, ndisasm and the hooking engine's length
decoder.

Usage: check_disasm.py DISASM_DUMP [--program PE] [--table]

--program: every instruction of the code of PE (the executable sections up to the tables the
  linker puts behind the code) in a linear sweep; ours must decode each one (no "DB" line).
--table: a generated table of every one-byte and 0F opcode with every ModR/M byte (and
  representative SIB bytes, displacements and immediates); behind 66, F2, F3, F0, 64 and 66 67
  with a sample of ModR/M bytes, behind 67 with all of them for opcodes that show the 16-bit
  address forms; each instruction stands alone in a record, padded with nops.

Both are decoded by `objdump -D -b binary -m i386 -M intel`. Where ours decodes an
instruction, objdump must give the same length, the same mnemonic and the same operands once
both are normalised (numbers by value, relative targets made absolute, size words and the
implicit "ds:" left out), and the hooking engine must measure the same length. Where ours
gives a "DB" line, objdump must find no instruction either, unless the opcode belongs to the
instruction sets the disassembler leaves out (see outside()). ndisasm, a second opinion, must
give the same length and mnemonic wherever both decode (see check_with_ndisasm()).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import pefile

MAX_REPORTED = 25
RECORD = 32  # bytes per table record: the instruction, then nops that put objdump back in step

PREFIXES = {"o16", "o32", "a16", "a32", "bnd", "xacquire", "xrelease", "lock", "rep", "repz", "repe", "repnz", "repne", "cs", "ds", "es", "ss", "fs", "gs",
            "data16", "data32", "addr16", "addr32", "notrack"}
STRING_OPS = {"movs", "cmps", "stos", "lods", "scas", "ins", "outs", "xlat"}
SIZE_SUFFIXED = {"pusha", "popa", "pushf", "popf", "iret"}
RELATIVE = re.compile(r"^(j[a-z]+|call|loop[a-z]*)$")
REGISTERS16 = {"bx", "bp", "si", "di"}
SIZE_WORDS = re.compile(r"\b(byte|word|dword|fword|qword|tbyte|xmmword|mmword|ymmword) ptr ")


def outside(prefixes, two_byte, opcode, modrm):
    """Instructions the disassembler leaves out: later extensions that GCC for the P6 never
    emits (SSE and successors, 3DNow!, VMX and other system extensions, VEX/XOP encodings),
    which it shows as bytes."""
    reg, mod = (modrm >> 3) & 7, modrm >> 6
    if not two_byte:
        return (opcode in (0xC4, 0xC5, 0x62) and mod == 3) or (opcode == 0x8F and reg != 0) or \
            (opcode in (0xC6, 0xC7) and modrm == 0xF8) or (opcode in (0xC6, 0xC7) and reg == 7)
    if prefixes & {0xF2, 0xF3}:  # the SSE maps and later extensions
        return True
    if prefixes & {0x66} and (opcode == 0x09 or 0x10 <= opcode <= 0x17 or 0x28 <= opcode <= 0x2F or
                                          0x50 <= opcode <= 0x7F or 0xB8 <= opcode <= 0xBD or
                                          0xC2 <= opcode <= 0xC7 or opcode >= 0xD0 or opcode == 0xAE or
                                          opcode == 0x01 or opcode == 0x1E):
        return True
    sse = set(range(0x10, 0x18)) | set(range(0x28, 0x30)) | set(range(0x50, 0x60)) | {0x70} | \
        set(range(0x78, 0x7E)) | set(range(0xC2, 0xC7)) | \
        {0xD0, 0xD4, 0xD6, 0xD7, 0xDA, 0xDE, 0xE0, 0xE3, 0xE4, 0xE6, 0xE7, 0xEA, 0xEE, 0xF0, 0xF4,
         0xF6, 0xF7, 0xFB}
    other = {0x0D, 0x0E, 0x0F, 0x1A, 0x1B, 0x38, 0x3A, 0xB8, 0xB9, 0xFF, 0x24, 0x26, 0x78, 0x79, 0x1E, 0xA6, 0xA7}
    if opcode in sse or opcode in other:
        return True
    if 0xF0 in prefixes and opcode in (0x20, 0x22):  # lock mov cr0 is cr8 on later processors
        return True
    if opcode == 0x01 and mod == 3:  # VMX, monitor/mwait, xgetbv, rdtscp ...
        return True
    if opcode == 0xC7 and reg != 1:  # rdrand, rdseed, vmptrld ...
        return True
    if opcode == 0x18 and mod == 3:  # hint nops in register form
        return True
    if opcode == 0xAE and (mod == 3 or reg >= 4):
        return True
    return False


# ---------------------------------------------------------------- running the two sides

def run_ours(tool, code, base, record=None):
    """{offset: (length, engine length, text)} from disasm_dump (through Wine for a .exe)."""
    with tempfile.TemporaryDirectory() as folder:
        code_file, out_file = os.path.join(folder, "code"), os.path.join(folder, "out")
        with open(code_file, "wb") as f:
            f.write(code)
        wine = tool.lower().endswith(".exe")
        name = (lambda p: "Z:" + p) if wine else (lambda p: p)
        argv = [tool, name(code_file), name(out_file), str(base)] + ([str(record)] if record else [])
        subprocess.run((["wine"] if wine else []) + argv, check=True)
        result = {}
        with open(out_file, encoding="latin-1") as f:
            for line in f:
                at, length, engine, text = line.rstrip("\n").split("\t", 3)
                result[int(at)] = (int(length), int(engine), text)
        return result


OBJDUMP_LINE = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")


NDISASM_LINE = re.compile(r"^([0-9A-F]{8})  ([0-9A-F]+) +(.*)$")
NDISASM_MORE = re.compile(r"^ +-([0-9A-F]+)$")


def run_ndisasm(code, base):
    """{offset: (length, text)} of ndisasm's linear sweep; "db" lines are what it cannot decode."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(code)
        f.flush()
        listing = subprocess.run(["ndisasm", "-b", "32", "-o", str(base), f.name], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
    result, last = {}, None
    for line in listing.splitlines():
        m = NDISASM_LINE.match(line)
        if m:
            last = int(m.group(1), 16) - base
            result[last] = (len(m.group(2)) // 2, m.group(3).strip())
        elif NDISASM_MORE.match(line) and last is not None:  # the bytes of a long line go on
            length, text = result[last]
            result[last] = (length + len(NDISASM_MORE.match(line).group(1)) // 2, text)
    return result


def run_objdump(code, base):
    """{offset: (length, text)} of objdump's linear sweep."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(code)
        f.flush()
        listing = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i386", "-M", "intel", "-z",
                                  "--insn-width=16", f"--adjust-vma={base:#x}", f.name],
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
    result = {}
    for line in listing.splitlines():
        m = OBJDUMP_LINE.match(line)
        if m:
            result[int(m.group(1), 16) - base] = (len(m.group(2).split()), m.group(3).strip())
    return result


# ---------------------------------------------------------------- normalising both texts

CONDITIONS = {"z": "e", "nz": "ne", "c": "b", "nae": "b", "nc": "ae", "nb": "ae", "na": "be", "nbe": "a",
              "pe": "p", "po": "np", "nge": "l", "nl": "ge", "ng": "le", "nle": "g"}


def canonical(mnemonic):
    """One name for each condition of jcc, setcc and cmovcc (jz and je are the same)."""
    for lead in ("j", "set", "cmov"):
        if mnemonic.startswith(lead) and mnemonic[len(lead):] in CONDITIONS:
            return lead + CONDITIONS[mnemonic[len(lead):]]
    return mnemonic


def split_text(text):
    """(prefix words, mnemonic, operand list) of one line of either side."""
    words = re.sub(r"\(\d+ only\)", "", text).replace(",", ", ").split()
    prefixes = []
    while len(words) > 1 and words[0] in PREFIXES:
        prefixes.append(words.pop(0))
    if not words:
        return prefixes, "", []
    mnemonic = canonical(re.sub(r"\(.*\)$", "", words[0]))
    rest = " ".join(words[1:])
    operands = [o.strip() for o in rest.split(",")] if rest else []
    return prefixes, mnemonic, operands


def number(token):
    token = token.strip()
    sign = 1
    if token[:1] in "+-":
        sign = -1 if token[0] == "-" else 1
        token = token[1:]
    if token.startswith("$"):
        return sign * int(token[1:], 16)
    if token.startswith("0x"):
        return sign * int(token, 16)
    if token.isdigit():
        return sign * int(token)
    return None


def operand(text):
    """A comparable form of one operand."""
    o = SIZE_WORDS.sub("", text.lower()).replace(" ", "")
    if o == "st":
        return "st(0)"
    m = re.fullmatch(r"([cd])(\d)", o)
    if m:
        return ("cr" if m.group(1) == "c" else "dr") + m.group(2)
    segment = None
    m = re.fullmatch(r"([cdefgs]s):(.*)", o)
    if m and (m.group(2).startswith("[") or number(m.group(2)) is not None):
        segment, o = m.group(1), m.group(2)
        if not o.startswith("["):
            o = "[" + o + "]"
    if o.startswith("[") and o.endswith("]"):
        registers, displacement = [], 0
        for sign, term in re.findall(r"([+-]?)([^+-]+)", o[1:-1]):
            value = number(sign + term)
            if value is not None:
                displacement += value
                continue
            register, _, scale = term.partition("*")
            if register == "eiz":
                continue
            registers.append(register + ("*" + scale if scale not in ("", "1") else ""))
        width = 0xFFFF if set(r.split("*")[0] for r in registers) & REGISTERS16 else 0xFFFFFFFF
        return ("memory", None if segment == "ds" else segment, tuple(sorted(registers)), displacement & width)
    if ":" in o:
        parts = [number(p) for p in o.split(":")]
        if None not in parts:
            return ("far", tuple(p & 0xFFFFFFFF for p in parts))
    value = number(o)
    if value is not None:
        return ("number", value & 0xFFFFFFFF)
    return o


def same_operand(ours, theirs, sixteen_bit):
    """Numbers are equal by value; under a 16-bit operand size objdump shows a sign-extended
    immediate in 16 bits, where ours writes it signed."""
    if isinstance(ours, tuple) and isinstance(theirs, tuple) and ours[0] == theirs[0] == "number" and sixteen_bit:
        return ours[1] & 0xFFFF == theirs[1] & 0xFFFF and theirs[1] <= 0xFFFF
    return ours == theirs


def compare(address, ours_length, ours_text, theirs_text, sixteen_bit, operands=True):
    """None when both agree (in the prefixes and mnemonic only unless `operands`), else what
    differs."""
    our_prefixes, our_mnemonic, our_operands = split_text(ours_text)
    their_prefixes, their_mnemonic, their_operands = split_text(theirs_text)
    # ndisasm's names for the same instructions.
    their_mnemonic = {"xlatb": "xlat", "wait": "fwait", "retn": "ret", "retnw": "ret", "retfw": "retf",
                      "fsetpm": "fnsetpm"}.get(their_mnemonic, their_mnemonic)
    # Later processors read F2 and F3 before some instructions as other hints; the P6 ignores them.
    their_prefixes = [{"bnd": "repne", "xacquire": "repne", "xrelease": "rep"}.get(p, p) for p in their_prefixes]
    lock = ("lock" in our_prefixes, "lock" in their_prefixes)
    repeat = [bool({"rep", "repz", "repe"} & set(p)) for p in (our_prefixes, their_prefixes)]
    repeat_ne = [bool({"repne", "repnz"} & set(p)) for p in (our_prefixes, their_prefixes)]
    if our_mnemonic == "nop" and their_mnemonic == "xchg" and their_operands == ["ax", "ax"]:
        return None
    # GCC writes "rep bsf" for a count of trailing zeros: the P6 runs it as bsf, later processors
    # as tzcnt, which is what objdump names it (likewise lzcnt and wbnoinvd).
    later = {("bsf", "tzcnt"), ("bsr", "lzcnt"), ("wbinvd", "wbnoinvd")}
    if repeat[0] and (our_mnemonic, their_mnemonic) in later:
        repeat[1] = True
        their_mnemonic = our_mnemonic
    if lock[0] != lock[1] or repeat[0] != repeat[1] or repeat_ne[0] != repeat_ne[1]:
        return "prefixes"
    base = their_mnemonic
    if base in STRING_OPS:
        return None if our_mnemonic.rstrip("bwd") == base or our_mnemonic == base else "mnemonic"
    if our_mnemonic != their_mnemonic:
        aliases = {our_mnemonic + "w", our_mnemonic + "d"}
        if not (their_mnemonic in aliases or (base in SIZE_SUFFIXED and our_mnemonic == base + "d")):
            return "mnemonic"
    if not operands:
        return None
    ours = [operand(o) for o in our_operands]
    theirs = [operand(o) for o in their_operands]
    if RELATIVE.match(our_mnemonic) and len(ours) == 1 and ours[0][0] == "number":
        # A 16-bit operand size clears the upper half of EIP, which objdump shows for calls only.
        mask = 0xFFFF if sixteen_bit else 0xFFFFFFFF
        ours = [("number", (address + ours_length + number(our_operands[0])) & mask)]
        theirs = [("number", t[1] & mask) if isinstance(t, tuple) and t[0] == "number" else t for t in theirs]
    if len(ours) != len(theirs) or not all(same_operand(a, b, sixteen_bit) for a, b in zip(ours, theirs)):
        return f"operands {ours} / {theirs}"
    return None


# ---------------------------------------------------------------- the checks

class Tally:
    def __init__(self, name):
        self.name = name
        self.checked = 0
        self.left_out = 0
        self.peer_gaps = 0
        self.faults = []

    def fault(self, text):
        self.faults.append(text)

    def report(self):
        print(f"{self.name}: {self.checked} instructions compared, {self.left_out} outside the decoded sets, "
              f"{self.peer_gaps} the peer cannot decode, {len(self.faults)} faults")
        for fault in self.faults[:MAX_REPORTED]:
            print("  " + fault)
        return not self.faults


def check_instruction(tally, where, code, at, address, ours, theirs, must_decode, prefixes, two_byte, opcode, modrm):
    length, engine, text = ours
    their_length, their_text = theirs
    shown = f"{where}: {code[at:at + 12].hex(' ')}: ours {length} '{text}', objdump {their_length} '{their_text}'"
    tally.checked += 1
    if text.startswith("DB "):
        if must_decode:
            tally.fault(shown + ": not decoded")
        elif "(bad)" in their_text or their_text.startswith(".") or "?" in their_text:
            pass
        elif outside(prefixes, two_byte, opcode, modrm):
            tally.left_out += 1
        else:
            tally.fault(shown + ": objdump decodes it")
        return
    if engine != length:
        tally.fault(shown + f": the hooking engine measures {engine}")
    if "(bad)" in their_text:
        if outside(prefixes, two_byte, opcode, modrm):
            tally.left_out += 1
        else:
            tally.fault(shown + ": objdump finds no instruction")
        return
    if their_length != length:
        tally.fault(shown + ": length")
        return
    sixteen = 0x66 in prefixes
    difference = compare(address, length, text, their_text, sixteen)
    # The hint nops of the 0F map became other instructions on later processors.
    if difference and (outside(prefixes, two_byte, opcode, modrm) or
                       (two_byte and 0x18 <= opcode <= 0x1F and split_text(text)[1] == "nop")):
        tally.left_out += 1
    elif difference:
        tally.fault(shown + ": " + difference)


def check_with_ndisasm(tally, where, code, at, ours, theirs, prefixes, two_byte, opcode, modrm):
    """ndisasm, a second decoder: where ours decodes an instruction and ndisasm does too, the same
    length and mnemonic. ndisasm refuses some forms objdump and the processor take (the aliases
    82, C0 /6 and F6 /1, mov to and from control registers in a memory form, some 16-bit forms);
    it then lists a "db" or the prefix alone, which is counted, not held against either (objdump
    holds those)."""
    length, _, text = ours
    if text.startswith("DB "):
        return
    their_length, their_text = theirs
    tally.checked += 1
    # It also takes a wait behind a prefix as part of what follows, and 0F 37 as Cyrix's wrshr.
    if their_text.startswith("db ") or (their_length == 1 and their_text.split()[0] in PREFIXES) or \
            (not two_byte and opcode == 0x9B and prefixes) or (two_byte and opcode == 0x37):
        tally.peer_gaps += 1
        return
    shown = f"{where}: {code[at:at + 12].hex(' ')}: ours {length} '{text}', ndisasm {their_length} '{their_text}'"
    if their_length != length or compare(0, length, text, their_text, False, False):
        if outside(prefixes, two_byte, opcode, modrm) or (two_byte and 0x18 <= opcode <= 0x1F):
            tally.left_out += 1
        else:
            tally.fault(shown)


def split_wait(code, at, theirs):
    """objdump and ndisasm list a wait and the x87 instruction behind it as one line, named as the
    waiting form (fstsw for wait + fnstsw); the processor sees two instructions, and so do we."""
    if code[at] == 0x9B and theirs[at][0] > 1:
        length, text = theirs[at]
        theirs[at + 1] = (length - 1, re.sub(r"^f(stsw|stcw|stenv|save|clex|init)\b", r"fn\1", text))
        theirs[at] = (1, "fwait")


def instruction_key(code, at):
    """(prefix bytes, two-byte map, opcode, modrm) of the bytes at `at`."""
    prefixes = set()
    while at < len(code) and code[at] in (0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3):
        prefixes.add(code[at])
        at += 1
    two_byte = at < len(code) and code[at] == 0x0F
    at += 1 if two_byte else 0
    opcode = code[at] if at < len(code) else 0
    modrm = code[at + 1] if at + 1 < len(code) else 0
    return prefixes, two_byte, opcode, modrm


def program_code(path):
    """(address, bytes) of each executable section of PE, cut where the linker's tables behind
    the code start (__CTOR_LIST__, from the symbols)."""
    names = subprocess.run(["i686-w64-mingw32-nm", path], check=True, stdout=subprocess.PIPE, text=True).stdout
    end = next((int(p[0], 16) for p in (line.split() for line in names.splitlines())
                if len(p) == 3 and p[2] == "__CTOR_LIST__"), None)
    pe = pefile.PE(path, fast_load=True)
    for section in pe.sections:
        if section.Characteristics & 0x20000000:
            base = pe.OPTIONAL_HEADER.ImageBase + section.VirtualAddress
            code = section.get_data()[: section.Misc_VirtualSize or None]
            if end and base < end <= base + len(code):
                code = code[: end - base]
            yield base, code


def check_program(tool, path):
    tally = Tally(f"program {os.path.basename(path)}")
    second = Tally(f"program {os.path.basename(path)}, ndisasm")
    for base, code in program_code(path):
        ours, theirs, others = run_ours(tool, code, base), run_objdump(code, base), run_ndisasm(code, base)
        at = 0
        while at < len(code):
            if at not in ours:
                tally.fault(f"{base + at:#x}: ours has no instruction here")
                break
            if at not in theirs:
                tally.fault(f"{base + at:#x}: objdump has no instruction here: the sweeps part")
                break
            split_wait(code, at, theirs)
            check_instruction(tally, f"{base + at:#x}", code, at, base + at, ours[at], theirs[at], True,
                              *instruction_key(code, at))
            split_wait(code, at, others)
            if at in others:
                check_with_ndisasm(second, f"{base + at:#x}", code, at, ours[at], others[at], *instruction_key(code, at))
            else:
                second.fault(f"{base + at:#x}: ndisasm has no instruction here: the sweeps part")
            at += ours[at][0]
    return all([tally.report(), second.report()])


def table_records():
    """Every record of the generated table: prefix bytes + opcode + ModR/M + SIB + tail."""
    sibs = [0x24, 0x88, 0x05, 0x65, 0xE5, 0x4C, 0x25, 0x9C]
    tails = [bytes([0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A]),
             bytes([0xF0, 0xFF, 0xFF, 0xFF, 0x80, 0x90, 0x90, 0x90])]
    single = [b for b in range(256) if b not in (0x0F, 0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67,
                                                  0xF0, 0xF2, 0xF3)]
    opcodes = [bytes([b]) for b in single] + [bytes([0x0F, b]) for b in range(256)]
    few = [0x00, 0x04, 0x05, 0x06, 0x0C, 0x44, 0x46, 0x4D, 0x84, 0x86, 0x8E, 0xC0, 0xC9, 0xD2, 0xE3, 0xFF]
    for prefix, modrms in [(b"", range(256)), (b"\x66", few), (b"\x67", range(256)), (b"\xf3", few),
                           (b"\xf2", few), (b"\xf0", few), (b"\x64", few), (b"\x66\x67", few)]:
        for opcode in opcodes:
            if prefix == b"\x67" and opcode[-1] not in (0x8B, 0x01, 0x88, 0xC7, 0xD9, 0xDD, 0xA1, 0xE3, 0xFF) and \
                    len(opcode) == 1:
                continue
            for n, modrm in enumerate(modrms):
                body = prefix + opcode + bytes([modrm, sibs[(modrm >> 3) & 7]]) + tails[n & 1]
                yield body + b"\x90" * (RECORD - len(body))


def check_table(tool):
    tally, second = Tally("opcode table"), Tally("opcode table, ndisasm")
    code = b"".join(table_records())
    ours, theirs, others = run_ours(tool, code, 0, RECORD), run_objdump(code, 0), run_ndisasm(code, 0)
    for at in range(0, len(code), RECORD):
        if at not in theirs:
            tally.fault(f"record {at // RECORD}: objdump is out of step")
            continue
        split_wait(code, at, theirs)
        check_instruction(tally, f"record {at // RECORD}", code, at, at, ours[at], theirs[at], False,
                          *instruction_key(code, at))
        split_wait(code, at, others)
        if at in others:
            check_with_ndisasm(second, f"record {at // RECORD}", code, at, ours[at], others[at],
                               *instruction_key(code, at))
        else:
            second.fault(f"record {at // RECORD}: ndisasm is out of step")
    return all([tally.report(), second.report()])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--program", nargs="*", default=[])
    parser.add_argument("--table", action="store_true")
    args = parser.parse_args()
    ok = all([check_program(args.tool, p) for p in args.program] + ([check_table(args.tool)] if args.table else []))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
