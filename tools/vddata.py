#!/usr/bin/env python3
"""The compiled-in data block "VDDATA" of a module, made from the module's first link.

  vddata.py block IMAGE OPTIONS ETEXTS PASSWORD OUT [--version N] [--appended]
                                                      write the block of IMAGE to OUT
  vddata.py append FILE BLOCK                         append an appended-form BLOCK to FILE
  vddata.py same-text FIRST FINAL                     fail unless both links hold the same code

The block carries the options stream (from the readable options file OPTIONS, texts it does not
name taken from the facility's defaults in ETEXTS) and the compact debug data: for every range of
code, the source file, the outermost function (qualified scope and name) and the line of that
function's own source, as `addr2line -f -i` gives them for its last frame. Function and file names
are enciphered under PASSWORD; the whole is compressed.

The build writes the newest version as a resource. For the readers' tests it also writes the
older layouts (--version 405 to 499: names scrambled, not enciphered, options of that version,
compressed from 450 on) and the form appended to the module's file (--appended: uncompressed,
ending with its length and the marker).
"""
import argparse
import bisect
import functools
import hashlib
import re
import struct
import subprocess
import sys
import zlib
from pathlib import Path

TOOL_PREFIX = "i686-w64-mingw32-"
MARKER = 0x100FAB10
VERSION = 6020
CODE_BASE = 0x1000  # code offsets count from here into the image
SCRAMBLE = 0x5D
NAME_MAX = 127  # a name field's length byte keeps bit 7 for the qualifier mark
SYMBOL_IDS = {"TApplication::HandleException": 0, "TApplication::ShowException": 1}


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout


# --- the image -----------------------------------------------------------------------------------

class Image:
    def __init__(self, path):
        self.path = str(path)
        data = Path(path).read_bytes()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit(f"{path}: not a PE image")
        sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
        optional = pe + 24
        self.base = struct.unpack_from("<I", data, optional + 28)[0]
        self.sections = {}
        table = optional + optional_size
        strings = None
        for i in range(sections):
            raw_name, vsize, rva, raw_size, raw_ptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name = raw_name.rstrip(b"\0").decode("latin-1")
            if name.startswith("/"):  # a long name sits in the COFF string table
                if strings is None:
                    symbols, count = struct.unpack_from("<II", data, pe + 12)
                    strings = symbols + 18 * count
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("latin-1")
            self.sections[name] = (rva, vsize, data[raw_ptr:raw_ptr + min(raw_size, vsize)])

    def text(self):
        rva, vsize, _ = self.sections[".text"]
        return self.base + rva, self.base + rva + vsize


# --- what the tools say about the code -----------------------------------------------------------

ROW = re.compile(r"^(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+)(?:\s+\d+)?(?:\s+x)?\s*$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t", re.M)


def line_sequences(image):
    """[start, end) of each line sequence of the DWARF line tables that lies in the code section."""
    low, high = image.text()
    out = run(TOOL_PREFIX + "objdump", "--dwarf=decodedline", image.path)
    sequences, first = [], None
    for line in out.splitlines():
        match = ROW.match(line)
        if not match:
            continue
        address = int(match.group(3), 16)
        if first is None:
            first = address
        if match.group(2) == "-":
            # The linker leaves discarded code at small addresses: such sequences are dropped.
            if low <= first and address <= high:
                sequences.append((first, address))
            first = None
    return sorted(sequences)


def code_ranges(image):
    """[start, end) of every instruction of the code section, in address order. Code outside the
    line sequences counts too: an inlined routine's frames may still give its caller's line."""
    out = run(TOOL_PREFIX + "objdump", "-d", "-j", ".text", "--no-show-raw-insn", image.path)
    starts = [int(m.group(1), 16) for m in INSTRUCTION.finditer(out)]
    return list(zip(starts, starts[1:] + [image.text()[1]]))


def instruction_ranges(image):
    """[start, end) of every instruction that a line sequence covers, in address order."""
    ranges, i = [], 0
    code = code_ranges(image)
    for low, high in line_sequences(image):
        while i < len(code) and code[i][0] < low:
            i += 1
        while i < len(code) and code[i][0] < high:
            ranges.append((code[i][0], min(code[i][1], high)))
            i += 1
    return ranges


def outermost_frames(image, addresses):
    """The last frame of addr2line -f -i for each address: (mangled function, file, line)."""
    out = run(TOOL_PREFIX + "addr2line", "-f", "-i", "-a", "-e", image.path,
              stdin="".join(f"{a:x}\n" for a in addresses))
    frames, current = [], None
    lines = out.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            if current is not None:
                frames.append(current)
            current = None
            i += 1
            continue
        function, place = lines[i], lines[i + 1]
        place = place.split(" (discriminator")[0]
        file, _, line = place.rpartition(":")
        current = (function, file, int(line) if line.isdigit() else 0)
        i += 2
    frames.append(current)
    if len(frames) != len(addresses):
        raise SystemExit(f"addr2line gave {len(frames)} answers for {len(addresses)} addresses")
    return frames


def demangled(names):
    """Function names without their parameter lists, as c++filt -p gives them."""
    names = sorted(names)
    out = run("c++filt", "-p", stdin="".join(n + "\n" for n in names)).splitlines()
    return dict(zip(names, out))


@functools.lru_cache(maxsize=None)
def split_scope(name):
    """("ns::TFoo", "Bar") from "ns::TFoo::Bar": the last "::" outside brackets of any kind."""
    depth, cut, i = 0, -1, 0
    while i < len(name):
        if (depth == 0 and name.startswith("operator", i)
                and (i == 0 or not (name[i - 1].isalnum() or name[i - 1] == "_"))):
            break  # an operator's own characters are no brackets; no scope follows it
        c = name[i]
        if c in "<({[":
            depth += 1
        elif c in ">)}]":
            depth -= 1
        elif depth == 0 and name.startswith("::", i):
            cut = i
            i += 1
        i += 1
    return (name[:cut], name[cut + 2:]) if cut >= 0 else ("", name)


class Symbols:
    """The code symbols of the image's symbol table, demangled without parameters."""

    def __init__(self, image):
        out = run(TOOL_PREFIX + "nm", "--defined-only", image.path)
        found = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "tT":
                # Symbols of this target carry one leading underscore more than the names.
                name = parts[2][1:] if parts[2].startswith("_") else parts[2]
                found.setdefault(int(parts[0], 16), name)
        self.addresses = sorted(found)
        self.mangled = [found[a] for a in self.addresses]
        cpp = {n for n in self.mangled if n.startswith("_Z")}
        self.names = demangled(cpp) if cpp else {}

    def qualified(self, address, name):
        """The symbol's qualified name at the address when it ends with the given bare name."""
        i = bisect.bisect_right(self.addresses, address) - 1
        full = self.names.get(self.mangled[i]) if i >= 0 else None
        return full if full and full.endswith("::" + name) else name

    def records(self, image):
        """Symbol id, code offset pairs of the routines the facility patches by id."""
        found = set()
        for address, mangled in zip(self.addresses, self.mangled):
            symbol_id = SYMBOL_IDS.get(self.names.get(mangled))
            if symbol_id is not None:
                found.add((symbol_id, address - image.base - CODE_BASE))
        return sorted(found)


# --- enciphering of names ------------------------------------------------------------------------

TEA_DELTA = 0x9E3779B9
TEA_VECTOR = bytes([0x3C, 0x9E, 0x51, 0xA7, 0xD2, 0x08, 0x6B, 0xF4])
M32 = 0xFFFFFFFF


def password_check(password):
    """The module information's 8 bytes: a check of the names' password, sharing nothing with the
    cipher's key."""
    return hashlib.md5(("names check:" + password).encode("cp1252")).digest()[:8]


class Cipher:
    def __init__(self, password):
        self.key = struct.unpack(">4I", hashlib.md5(password.encode("cp1252")).digest())
        self.cache = {}

    def block(self, data):
        k = self.key
        y, z = struct.unpack(">II", data)
        total = 0
        for _ in range(32):
            total = (total + TEA_DELTA) & M32
            y = (y + ((z << 4) & M32) + (z ^ k[0]) + ((z >> 5) ^ total) + k[1]) & M32
            z = (z + ((y << 4) & M32) + (y ^ k[2]) + ((y >> 5) ^ total) + k[3]) & M32
        return struct.pack(">II", y, z)

    def encipher(self, plain):
        """CBC from the fixed vector; a last partial block is XORed with the enciphered chain."""
        if plain in self.cache:
            return self.cache[plain]
        chain, out = TEA_VECTOR, bytearray()
        full = len(plain) - len(plain) % 8
        for i in range(0, full, 8):
            chain = self.block(bytes(a ^ b for a, b in zip(plain[i:i + 8], chain)))
            out += chain
        if full < len(plain):
            pad = self.block(chain)
            out += bytes(a ^ b for a, b in zip(plain[full:], pad))
        self.cache[plain] = bytes(out)
        return self.cache[plain]


# --- the compact debug data ----------------------------------------------------------------------

class Scramble:
    """How names were kept before version 500: each byte XORed, no password."""

    def encipher(self, plain):
        return bytes(b ^ SCRAMBLE for b in plain)


def name_field(cipher, name, qualifier=None, version=VERSION):
    # Before qualifier fields, bit 7 of the length byte was part of the length.
    limit = NAME_MAX if version > 501 else 255

    def field(text, more):
        raw = text.encode("cp1252", "replace")[:limit]
        return bytes([len(raw) | (0x80 if more else 0)]) + cipher.encipher(raw)
    if qualifier is None:
        return field(name, False)
    if version <= 501:  # before qualifier fields, the scope was the part of the name up to its dot
        return field(qualifier + "." + name, False)
    return field(name, True) + field(qualifier, False)


def line_record(line_step, code_step, starts, version=VERSION):
    """One record of a unit's line table; None when the steps do not fit any form (up to version
    422 the 32-bit form has no escape to two 16-bit steps)."""
    if not 1 <= line_step <= 65536 or not 0 <= code_step <= 65536:
        return None
    if code_step >= 1 and not starts and line_step <= 4 and code_step <= 32:
        return bytes([(line_step - 1) << 6 | (code_step - 1) << 1])
    if code_step >= 1 and starts and line_step <= 8 and code_step <= 8:
        return bytes([(line_step - 1) << 5 | (code_step - 1) << 2 | 1])
    flag = 4 if starts else 0
    if code_step >= 1 and line_step <= 32 and code_step <= 128:
        return struct.pack("<H", (line_step - 1) << 11 | (code_step - 1) << 4 | flag | 3)
    code = 4095 if code_step == 0 else code_step - 1
    w = code << 16 | (line_step - 1)
    if code_step <= 4095 and line_step <= 65536 and w != 0x0FFEFFFE:
        return struct.pack("<I", w << 4 | 8 | flag | 3)
    if code_step == 0 or version <= 422:
        return None
    return struct.pack("<IHH", 0x0FFEFFFE << 4 | 8 | flag | 3, line_step - 1, code_step - 1)


class Place:
    __slots__ = ("start", "end", "unit", "scope", "procedure", "line", "function")

    def __init__(self, start, end, unit, scope, procedure, line, function):
        self.start, self.end, self.unit, self.scope = start, end, unit, scope
        self.procedure, self.line, self.function = procedure, line, function

    def same(self, other):
        return (self.unit, self.function, self.line) == (other.unit, other.function, other.line)


def places(ranges, frames, names, symbols):
    out = []
    for (start, end), (function, file, line) in zip(ranges, frames):
        if file in ("", "??") or line == 0:
            continue
        unit = file.replace("\\", "/").rsplit("/", 1)[-1]
        name = names.get(function, "") if function != "??" else ""
        if name and not function.startswith("_Z"):
            # addr2line names some routines by their bare name: the symbol table knows the scope.
            name = symbols.qualified(start, name)
        scope, procedure = split_scope(name)
        if "." in scope:  # the reader splits class and procedure at the first dot
            scope, procedure = "", name
        place = Place(start, end, unit, scope, procedure, line, function)
        if out and out[-1].end == start and out[-1].same(place):
            out[-1].end = end
        else:
            out.append(place)
    return out


class UnitWriter:
    """Cuts places into units: runs of adjacent code of one file whose lines only rise. The
    build writes the newest version; the fuzz seeds also take the older ones the reader knows."""

    def __init__(self, image, cipher, version=VERSION):
        self.base = image.base + CODE_BASE
        self.cipher = cipher
        self.version = version
        self.units = []
        self.first_lines = {}

    def write(self, places):
        for place in places:
            self.first_lines.setdefault(place.function, place.line)
        unit = None
        for place in places:
            if unit is None or not self.extend(unit, place):
                unit = self.start(place)

    def procedure_field(self, unit, place):
        if place.scope:
            if place.scope == unit["scope"]:
                return name_field(self.cipher, "." + place.procedure, version=self.version)
            return name_field(self.cipher, place.procedure, place.scope, self.version)
        if "." in place.procedure:
            # Only the scope kept from before may precede a dotted name: none at this point.
            return name_field(self.cipher, "." + place.procedure, version=self.version) if not unit["scope"] else None
        return name_field(self.cipher, place.procedure, version=self.version)

    def extend(self, unit, place):
        last = unit["last"]
        if place.unit != last.unit or place.start != last.end:
            return False
        starts = place.function != last.function
        record = line_record(place.line - unit["line"], place.start - unit["code"], starts, self.version)
        field = self.procedure_field(unit, place) if starts else b""
        if record is None or field is None:
            return False
        self.add(unit, record + field, place, starts)
        return True

    def add(self, unit, data, place, starts):
        unit["table"] += data
        unit["line"], unit["code"], unit["last"] = place.line, place.start, place
        if starts:
            unit["scope"] = place.scope

    def start(self, place):
        first = self.first_lines[place.function]
        if not 0 <= place.line - first < 65536:  # the procedure then starts at this line
            first = place.line
        unit = {"name": place.unit, "first_line": first - 1, "start": place.start, "table": bytearray(),
                "line": first - 1, "code": place.start, "scope": "", "last": place}
        self.units.append(unit)
        field = self.procedure_field(unit, place)
        # The procedure starts where the unit does, at its first line, then steps to the place's.
        self.add(unit, line_record(1, 0, True) + field, Place(place.start, place.end, place.unit, place.scope,
                                                            place.procedure, first, place.function), True)
        if place.line > first:
            self.add(unit, line_record(place.line - first, 0, False), place, False)
        unit["last"] = place
        return unit

    def data(self):
        out = bytearray()
        if 405 <= self.version <= 499:
            # A leading part that readers of these versions skip.
            skipped = b"older producers' part"
            out += struct.pack("<i", len(skipped)) + skipped
        out += struct.pack("<i", len(self.units))
        for unit in self.units:
            size = unit["last"].end - unit["start"]
            out += name_field(self.cipher, unit["name"], version=self.version)
            out += struct.pack("<iiii", unit["first_line"], unit["start"] - self.base, size, len(unit["table"]))
            out += unit["table"]
        return bytes(out)


def debug_data(image, cipher, symbols, version=VERSION):
    ranges = code_ranges(image)
    frames = outermost_frames(image, [start for start, _ in ranges]) if ranges else []
    names = demangled({f for f, _, _ in frames if f != "??"}) if frames else {}
    writer = UnitWriter(image, cipher, version)
    writer.write(places(ranges, frames, names, symbols))
    return writer.data()


# --- the options stream --------------------------------------------------------------------------

# Field name and width in bytes (0: a text), in stream order.
OPTION_FIELDS = [
    ("ActivationSwitch", 1), ("ApplyExceptionFilters", 1), ("LogSwitches", 1), ("AppendToLog", 1),
    ("WriteLogFile", 1), ("FirstDialogPage", 1), ("FreezeCheck", 1), ("FreezeTimeoutSeconds", 4),
    ("SmtpSender", 0), ("SmtpHost", 0), ("SmtpPort", 2), ("SmtpLogin", 0), ("SmtpLoginPassword", 0),
    ("TerminateButtonAction", 1), ("LogReportLimit", 4), ("TerminateButtonThreshold", 4),
    ("MailRecipients", 0), ("MailSubject", 0), ("MailDeliveryMode", 1), ("ShownFields", 6),
    ("LogOutputPath", 0), ("WebDeliveryMode", 1), ("WebUrl", 0), ("WebLogin", 0), ("WebLoginPassword", 0),
    ("WebPortNumber", 4), ("AttachedFileList", 0), ("SendSwitches", 2), ("DialogSwitches", 2),
    ("DialogAutoCloseSeconds", 4), ("SupportPageUrl", 0), ("HtmlTemplate", 0), ("CallStackSwitches", 1),
    ("BehaviourSwitches", 2), ("LeakSwitches", 1), ("AutoCrashAction", 1), ("AutoCrashCount", 4),
    ("AutoCrashWindowMinutes", 4), ("CompileSwitches", 1), ("DialogKind", 1), ("ProxyUrl", 0),
    ("ProxyLogin", 0), ("ProxyLoginPassword", 0), ("ProxyPortNumber", 2), ("TrackerLogin", 0),
    ("TrackerLoginPassword", 0), ("TrackerAssignee", 0), ("TrackerProject", 0), ("TrackerCategory", 0),
    ("TrackerTrialId", 0), ("ZipArchivePassword", 0),
]
FILTER_FIELDS = [("Active", 1), ("ExceptionClassName", 0), ("ExceptionMessage", 0), ("FilterKind", 1),
                 ("DialogChoice", 1), ("HandlerChoice", 1), ("ActionChoice", 1)]
TEXT_COUNT = 158
C_ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]+|[0-7]{1,3}|.)')
SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def unescape(text):
    def one(match):
        code = match.group(1)
        if code[0] == "x":
            return chr(int(code[1:], 16))
        if code[0].isdigit():
            return chr(int(code, 8))
        return SIMPLE_ESCAPES.get(code, code)
    return C_ESCAPE.sub(one, text)


def default_texts(path):
    """The facility's default texts, read from its source: one numbered literal per line."""
    texts = {}
    for match in re.finditer(r'/\*\s*(\d+)\s*\*/\s*((?:"(?:[^"\\]|\\.)*"\s*)+),', Path(path).read_text()):
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(2))
        # The literals' escapes are bytes of the ANSI page the facility's texts are compiled to.
        raw = "".join(unescape(p) for p in parts).encode("latin-1")
        texts[int(match.group(1))] = raw.decode("cp1252", "replace")
    if sorted(texts) != list(range(TEXT_COUNT)):
        raise SystemExit(f"{path}: expected texts 0 to {TEXT_COUNT - 1}")
    return texts


def read_options(path, texts_source):
    """Key = value lines ("#" starts a comment); every field must be given, texts may be."""
    values, texts, filters = {}, default_texts(texts_source), []
    for number, raw in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#") or line.startswith("["):
            continue
        key, sep, value = (part.strip() for part in line.partition("="))
        if not sep:
            raise SystemExit(f"{path}:{number}: expected key = value")
        value = unescape(value)
        if key.startswith("Text."):
            texts[int(key[5:])] = value
        elif key == "Filter":
            parts = value.split("|")
            if len(parts) != len(FILTER_FIELDS):
                raise SystemExit(f"{path}:{number}: a filter has {len(FILTER_FIELDS)} parts")
            filters.append(dict(zip((name for name, _ in FILTER_FIELDS), parts)))
        else:
            values[key] = value
    known = {name for name, _ in OPTION_FIELDS} | {"MailBody", "TextsLanguage"}
    if set(values) != known:
        raise SystemExit(f"{path}: missing {sorted(known - set(values))}, unknown {sorted(set(values) - known)}")
    return values, texts, filters


def old_text_present(i, v):
    """Which texts a stream of a version before 500 carries (the reader's rule)."""
    if i == 20 and v < 420 or i == 19 and v <= 420:
        return False
    if v < 450 and (i in (9, 10, 15, 16, 22, 23, 24, 41, 47, 48, 68, 81) or i >= 110):
        return False
    if i in (25, 42, 131, 144, 145) or 72 <= i <= 77 or 84 <= i <= 91 or 98 <= i <= 104 or i == 41:
        return False
    return not (i in (2, 21, 43, 83, 113) or 11 <= i <= 14 or 26 <= i <= 36 or 51 <= i <= 60 or 105 <= i <= 109
                or 117 <= i <= 122 or 133 <= i <= 140 or 146 <= i <= 157)


def options_stream(values, texts, filters, version=VERSION):
    out = bytearray()

    def put(value, width):
        if width:
            number = int(value, 0) if isinstance(value, str) else value
            out.extend((number & ((1 << 8 * width) - 1)).to_bytes(width, "little"))
            return
        raw = value.encode("cp1252")
        if len(raw) > 1 and raw.find(b"\r\n") == len(raw) - 2:  # a single closing CR LF is dropped
            raw = raw[:-2]
        out.extend(struct.pack("<I", len(raw)) + bytes(b ^ SCRAMBLE for b in raw))

    if version < 500:
        old_options(values, texts, filters, version, put)
        return bytes(out)
    for name, width in OPTION_FIELDS:
        put(values[name], width)
    put(len(filters), 4)
    for item in filters:
        for name, width in FILTER_FIELDS:
            put(item[name], width)
    put(values["MailBody"], 0)
    for i in range(TEXT_COUNT):
        put(texts[i], 0)
    put(values["TextsLanguage"], 0)
    return bytes(out)


def old_options(values, texts, filters, v, put):
    """The fields of a stream before version 500, in their order there."""
    number = lambda name: int(values[name], 0)  # noqa: E731
    dialog = number("DialogKind") != 0
    for name in ("ActivationSwitch", "ApplyExceptionFilters", "LogSwitches"):
        put(values[name], 1)
    put(int(dialog if v >= 450 else not dialog), 1)
    put(values["AppendToLog"], 1)
    if v >= 450:
        for bit in (2, 4, 0):
            put(number("SendSwitches") >> bit & 1, 1)
    if v > 400:
        put(values["WriteLogFile"], 1)
        put(values["FirstDialogPage"], 1)
    if v >= 403:
        put(number("DialogSwitches") >> 6 & 1, 1)
    if v >= 420:
        put(values["FreezeCheck"], 1)
        put(number("FreezeTimeoutSeconds") * (1000 if v < 422 else 1), 4)
        put(texts[156], 0)
        if v >= 450:
            put(values["SmtpSender"], 0)
        put(values["SmtpHost"], 0)
        if v >= 450:
            put(values["SmtpPort"], 2)
    if v > 420:
        put(values["SmtpLogin"], 0)
        put(values["SmtpLoginPassword"], 0)
        put(values["TerminateButtonAction"], 1)
    put(int(number("TerminateButtonAction") != 0), 1)
    for name, width in (("LogReportLimit", 4), ("TerminateButtonThreshold", 4), ("MailRecipients", 0),
                        ("MailSubject", 0), ("MailDeliveryMode", 1)):
        put(values[name], width)
    put(0xFFFFFFFF, 4)  # every report field of that time shown
    if v < 450:
        put(0, 1)
    put(values["LogOutputPath"], 0)
    put(len(filters), 4)
    for item in filters:
        put(item["ExceptionClassName"], 0)
        put(item["ExceptionMessage"], 0)
    put(values["MailBody"], 0)
    for i in range(TEXT_COUNT):
        if i == 68:
            put("", 0)  # a text that later versions dropped
        if old_text_present(i, v):
            put(texts[i], 0)


# --- the block -----------------------------------------------------------------------------------

def assemble(version, info, options, debug, records=b"", leak_switches=0, appended=False):
    """The block's bytes in the layout of its version (600 to 602 stand for 6000 to 6002) and
    form, from the options stream and the compact debug data as they are."""
    layout = 6000 + version % 600 if 600 <= version <= 602 else version
    debug_part = struct.pack("<i", len(debug)) + debug
    if appended:
        data = struct.pack("<H8s", version, info) + options + debug_part
        return data + struct.pack("<iI", len(data), MARKER)
    header = struct.pack("<IH8s", MARKER, version, info)
    if layout < 500:
        rest = options + debug_part
        return header + (zlib.compress(rest, 9) if layout >= 450 else rest)
    if layout >= 6000:
        # The leak detector starts before anything can inflate the options: it reads its switches
        # from the header's byte 14 (byte 15, "the main program's options apply", stays 0).
        header += struct.pack("<B1x", leak_switches)
    packed = zlib.compress(options, 9)
    return (header + struct.pack("<i", len(records)) + records + struct.pack("<i", len(packed)) + packed
            + zlib.compress(debug_part, 9))


def block(image_path, options_path, texts_source, password, out_path, version=VERSION, appended=False):
    if not (405 <= version <= 499 or version == VERSION):
        raise SystemExit(f"version {version}: only {VERSION} and the older layouts 405 to 499 are written")
    image = Image(image_path)
    symbols = Symbols(image)
    values, texts, filters = read_options(options_path, texts_source)
    old = version < 500
    debug = debug_data(image, Scramble() if old else Cipher(password), symbols, version)
    records = b"".join(struct.pack("<Bi4x", symbol_id, offset) for symbol_id, offset in symbols.records(image))
    # Scrambled names need no password: no check of one.
    info = bytes(8) if old else password_check(password)
    data = assemble(version, info, options_stream(values, texts, filters, version), debug, records,
                    int(values["LeakSwitches"], 0) & 0xFF, appended)
    Path(out_path).write_bytes(data)


def append(file, block_path):
    with open(file, "ab") as out:
        out.write(Path(block_path).read_bytes())


def same_text(first, final):
    a, b = Image(first), Image(final)
    if a.sections[".text"][:2] != b.sections[".text"][:2] or a.sections[".text"][2] != b.sections[".text"][2]:
        raise SystemExit(f"{final}: its code differs from the first link's ({first}): the debug data does not fit it")


def main(argv):
    if argv[:1] == ["block"]:
        parser = argparse.ArgumentParser(usage=__doc__)
        for name in ("image", "options", "texts", "password", "out"):
            parser.add_argument(name)
        parser.add_argument("--version", type=int, default=VERSION)
        parser.add_argument("--appended", action="store_true")
        args = parser.parse_args(argv[1:])
        block(args.image, args.options, args.texts, args.password, args.out, args.version, args.appended)
    elif len(argv) == 3 and argv[0] == "append":
        append(*argv[1:])
    elif len(argv) == 3 and argv[0] == "same-text":
        same_text(*argv[1:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
