#!/usr/bin/python3
"""Debug-data fixtures for the reader tests, converted from the DWARF of a sample library.

Our compiler writes none of the formats the readers take (detailed map file, TD32, JDBG), so
this script builds the sample library, asks binutils where every instruction of it belongs
(objdump --dwarf=decodedline for the code ranges that carry lines, addr2line -f -i for the
outermost function, file and line of each instruction, read as the build step tools/vddata.py
reads them) and writes that knowledge in each format.
The expected answers for random addresses come from addr2line too, so the readers are held to
binutils, not to this script.

Output folder:
  DebugSample.dll     the library with its DWARF (addr2line's input)
  DebugSample.map     detailed map; DebugSample.tds: TD32; DebugSample.jdbg: JDBG
  atnames.tds         TD32 whose procedure names have the mangled "@Unit@Name$qqrv" form
  foreign.map         the GNU linker's own map of the library: a map of another kind
  --seeds: small map, TD32 and JDBG fuzz seeds of the sample's own code
  expected.txt        rva, function, line, source file, unit of random addresses (addr2line)
  dll/<kind>/DebugSample.dll   stripped copies carrying one source each: map, tds and jdbg beside
                      them, td32image (TD32 through the debug directory), jclsection
                      (a JCLDEBUG section), foreign (the GNU map beside a TD32 file), both (a map
                      and a TD32 file)
"""
import argparse
import os
import random
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tools'))
import vddata  # noqa: E402  the build step's own reading of the tools' answers

TEXT_RVA = 0x1000
SAMPLES = 3000
IMAGE_DEBUG_TYPE_BORLAND = 9


def outermost(image, addresses):
    """addr2line -f -i's last frame per address: (function, source base name, line) or None."""
    answers = {}
    for address, (function, source, line) in zip(addresses, vddata.outermost_frames(image, addresses)):
        known = function != '??' and source != '??' and line > 0
        answers[address] = (function, os.path.basename(source), line) if known else None
    return answers


def unit_of(source):
    return os.path.splitext(source)[0]


def build_rows(base, ranges, answers):
    """Runs of instructions from one source file, each a list of (offset, function, line)."""
    runs = []
    previous = None
    for address in sorted(answers):
        answer = answers[address]
        sequence_start = any(address == s for s, _ in ranges)
        if answer is None:
            previous = None
            continue
        function, source, line = answer
        offset = address - base - TEXT_RVA
        if previous is None or sequence_start or previous[1] != source:
            runs.append({'source': source, 'start': offset, 'rows': []})
        runs[-1]['rows'].append((offset, function, line))
        previous = answer
    # A run ends at the next instruction that is not its own, or at its sequence's end.
    for run_ in runs:
        last = run_['rows'][-1][0] + base + TEXT_RVA
        later = [a for a in answers if a > last]
        sequence_end = next(e for s, e in ranges if s <= last < e)
        end = min([sequence_end] + [a for a in later if a < sequence_end and not same_run(answers[a], run_)])
        run_['end'] = end - base - TEXT_RVA
    return runs


def same_run(answer, run_):
    return answer is not None and answer[1] == run_['source']


def changes(rows, key):
    """Rows where key's value changes, always the run's first."""
    kept = []
    for row in rows:
        if not kept or key(kept[-1]) != key(row):
            kept.append(row)
    return kept


def write_map(runs, path):
    lines = ['', ' Start         Length     Name                   Class',
             ' 0001:00401000 %08XH .text                   CODE' % max(r['end'] for r in runs), '', '',
             'Detailed map of segments', '']
    for r in runs:
        lines.append(' 0001:%08X %08X C=CODE     S=.text    G=(none)   M=%s ACBP=A9' %
                     (r['start'], r['end'] - r['start'], unit_of(r['source'])))
    procedures = [(offset, unit_of(r['source']) + '.' + function) for r in runs
                  for offset, function, _ in changes(r['rows'], lambda row: row[1])]
    lines += ['', '', '  Address             Publics by Name', '']
    lines += [' 0001:%08X       %s' % p for p in sorted(procedures, key=lambda p: p[1])]
    lines += ['', '', '  Address             Publics by Value', '']
    lines += [' 0001:%08X       %s' % p for p in procedures]
    for r in runs:
        lines += ['', '', 'Line numbers for %s(%s) segment .text' % (unit_of(r['source']), r['source']), '']
        pairs = ['%6d 0001:%08X' % (line, offset) for offset, _, line in changes(r['rows'], lambda row: row[2])]
        lines += [''.join(pairs[i:i + 4]) for i in range(0, len(pairs), 4)]
    lines.append('')
    with open(path, 'w', newline='\r\n') as f:
        f.write('\n'.join(lines))


class Names:
    def __init__(self):
        self.index = {}

    def __call__(self, name):
        return self.index.setdefault(name, len(self.index) + 1)

    def subsection(self):
        data = struct.pack('<I', len(self.index))
        for name in self.index:
            raw = name.encode('latin-1')
            data += struct.pack('<B', len(raw)) + raw + b'\0'
        return data


def td32_block(runs, at_names=False):
    """With at_names, procedures carry mangled names of the "@Unit@Name$qqrv" form."""
    names = Names()
    units = {}
    for r in runs:
        units.setdefault(unit_of(r['source']), []).append(r)
    subsections = []  # (kind, module index, bytes)
    for index, (unit, unit_runs) in enumerate(units.items(), 1):
        module = struct.pack('<HHHHII12x', 0, 0, len(unit_runs), 0x5643, names(unit), 0)
        for r in unit_runs:
            module += struct.pack('<HHII', 1, 0, r['start'], r['end'] - r['start'])
        subsections.append((0x120, index, module))
        symbols = struct.pack('<I', 1)
        for r in unit_runs:
            for offset, function, _ in changes(r['rows'], lambda row: row[1]):
                # A name holding "@" or "$" itself has no such form: it stays plain.
                plain = not at_names or '@' in function or '$' in function
                name = function if plain else '@%s@%s$qqrv' % (unit, function)
                body = struct.pack('<7IHIBBI', 0, 0, 0, 0, 0, 0, offset, 1, 0, 0, 0, names(name))
                symbols += struct.pack('<HH', len(body) + 2, 0x205) + body
        subsections.append((0x125, index, symbols))
        # One file entry per source, one line block per run of it.
        sources = {}
        for r in unit_runs:
            sources.setdefault(r['source'], []).append(r)
        head_size = 4 + 4 * len(sources) + 8 * len(unit_runs) + 2 * len(unit_runs)
        files, blocks = b'', b''
        file_offsets = []
        entries_size = sum(6 + 12 * len(rs) for rs in sources.values())
        block_at = head_size + entries_size
        for source, source_runs in sources.items():
            file_offsets.append(head_size + len(files))
            block_offsets, ranges = [], b''
            for r in source_runs:
                pairs = changes(r['rows'], lambda row: row[2])
                block = struct.pack('<HH', 1, len(pairs))
                block += b''.join(struct.pack('<I', offset) for offset, _, _ in pairs)
                block += b''.join(struct.pack('<H', line) for _, _, line in pairs)
                block_offsets.append(block_at + len(blocks))
                blocks += block
                ranges += struct.pack('<II', r['start'], r['end'] - 1)
            files += struct.pack('<HI', len(source_runs), names(source))
            files += b''.join(struct.pack('<I', o) for o in block_offsets) + ranges
        source_module = struct.pack('<HH', len(sources), len(unit_runs))
        source_module += b''.join(struct.pack('<I', o) for o in file_offsets)
        source_module += b''.join(struct.pack('<II', r['start'], r['end'] - 1) for r in unit_runs)
        source_module += b''.join(struct.pack('<H', 1) for _ in unit_runs)
        subsections.append((0x127, index, source_module + files + blocks))
    subsections.append((0x130, 0, names.subsection()))
    # Two directories, the modules in the first, the rest in the second, linked forward.
    body = b''
    placed = []
    for kind, module, data in subsections:
        placed.append((kind, module, 8 + len(body), len(data)))
        body += data
    first = [p for p in placed if p[0] == 0x120]
    second = [p for p in placed if p[0] != 0x120]
    first_at = 8 + len(body)
    second_at = first_at + 16 + 12 * len(first)

    def directory(entries, next_at):
        return struct.pack('<HHIII', 16, 12, len(entries), next_at, 0) + b''.join(
            struct.pack('<HHII', *entry) for entry in entries)

    block = b'FB09' + struct.pack('<I', first_at) + body + directory(first, second_at) + directory(second, 0)
    return block + b'FB09' + struct.pack('<I', len(block) + 8)


def jdbg_number(value):
    value &= 0xFFFFFFFF
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


PACKED = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_'


def jdbg_name(name):
    if name and all(c in PACKED for c in name.lstrip('@')) and name.count('@') <= (1 if name[0] == '@' else 0) \
            and len(name) <= 255:
        packed_name = name[1:] if name[0] == '@' else name
        codes = [PACKED.index(c) + 1 for c in packed_name] + [0]
        codes += [0] * (-len(codes) % 4)
        data = bytearray()
        for i in range(0, len(codes), 4):
            group = codes[i] | codes[i + 1] << 6 | codes[i + 2] << 12 | codes[i + 3] << 18
            data += struct.pack('<I', group)[:3]
        if name[0] == '@':
            return b'\x02' + bytes(data)
        if data[0] not in (1, 2):
            return bytes(data)
    raw = name.encode('latin-1')
    return b'\x01' + bytes(b if b == 0xAA else b ^ 0xAA for b in raw) + b'\0'


def jdbg_checksum(data):
    data = bytearray(data)
    data[29:33] = b'\0\0\0\0'
    total = sum(struct.unpack_from('<I', data, i)[0] for i in range(0, len(data) - 3, 4)) & 0xFFFFFFFF
    return (total >> 8 | total << 24) & 0xFFFFFFFF


def jdbg_block(runs):
    names = bytearray()
    positions = {}

    def position(name):
        if name not in positions:
            positions[name] = len(names) + 1
            names.extend(jdbg_name(name))
        return positions[name]

    def table(rows):
        out, sums = bytearray(), [0, 0, 0]
        for row in rows:
            for i, value in enumerate(row):
                out += jdbg_number(value - sums[i])
                sums[i] = value
        return bytes(out + jdbg_number(0x7FFFFFFF))

    units = table([(r['start'], position(unit_of(r['source']))) for r in runs])
    sources = table([(r['start'], position(r['source'])) for r in runs])
    procedures = table([(offset, position(function), 0) for r in runs
                        for offset, function, _ in changes(r['rows'], lambda row: row[1])])
    lines = table([(offset, line) for r in runs for offset, _, line in changes(r['rows'], lambda row: row[2])])
    at = 34
    offsets = []
    body = b''
    for part in (units, sources, procedures, lines):
        offsets.append(at + len(body))
        body += part
    names_at = at + len(body)
    data = bytearray(b'JDBG' + b'\x01' + struct.pack('<6I', *offsets, names_at, 0) + b'\0\0\0\0\x01' + body + names)
    struct.pack_into('<I', data, 29, jdbg_checksum(data))
    return bytes(data)


def align(value, to):
    return (value + to - 1) // to * to


def add_section(dll, name, data, debug_directory=False):
    """Appends a readable section; with debug_directory, the optional header's debug directory
    points at the section's start, where one entry of the Borland kind describes the data."""
    image = bytearray(open(dll, 'rb').read())
    pe = struct.unpack_from('<I', image, 60)[0]
    sections = struct.unpack_from('<H', image, pe + 6)[0]
    optional_size = struct.unpack_from('<H', image, pe + 20)[0]
    optional = pe + 24
    section_alignment, file_alignment = struct.unpack_from('<II', image, optional + 32)
    table = optional + optional_size
    last = table + 40 * (sections - 1)
    last_virtual, last_va = struct.unpack_from('<II', image, last + 8)
    header = table + 40 * sections
    assert header + 40 <= struct.unpack_from('<I', image, optional + 60)[0], 'no room for a section header'
    va = align(last_va + last_virtual, section_alignment)
    if debug_directory:
        entry = struct.pack('<IIHHIIII', 0, 0, 0, 0, IMAGE_DEBUG_TYPE_BORLAND, len(data), va + 28, 0)
        data = entry + data
        struct.pack_into('<II', image, optional + 96 + 8 * 6, va, 28)
    raw_at = align(len(image), file_alignment)
    raw_size = align(len(data), file_alignment)
    image += b'\0' * (raw_at - len(image)) + data + b'\0' * (raw_size - len(data))
    struct.pack_into('<8sIIIIIIHHI', image, header, name.encode().ljust(8, b'\0'), len(data), va, raw_size, raw_at,
                     0, 0, 0, 0, 0x40000040)
    struct.pack_into('<H', image, pe + 6, sections + 1)
    struct.pack_into('<I', image, optional + 56, align(va + len(data), section_alignment))
    open(dll, 'wb').write(image)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('--cxx', required=True)
    parser.add_argument('--seeds', help='also write small fuzz seeds of the sample code there')
    parser.add_argument('sources', nargs='+')
    args = parser.parse_args()
    out = args.out
    os.makedirs(out, exist_ok=True)
    dll = os.path.join(out, 'DebugSample.dll')
    vddata.run(args.cxx, '-shared', '-g', '-O2', '-static', '-o', dll, *args.sources,
        '-Wl,-Map=' + os.path.join(out, 'foreign.map'))
    image = vddata.Image(dll)
    base = image.base
    ranges = vddata.line_sequences(image)
    answers = outermost(image, [start for start, _ in vddata.instruction_ranges(image)])
    runs = build_rows(base, ranges, answers)

    write_map(runs, os.path.join(out, 'DebugSample.map'))
    td32 = td32_block(runs)
    jdbg = jdbg_block(runs)
    open(os.path.join(out, 'DebugSample.tds'), 'wb').write(td32)
    open(os.path.join(out, 'atnames.tds'), 'wb').write(td32_block(runs, at_names=True))
    open(os.path.join(out, 'DebugSample.jdbg'), 'wb').write(jdbg)

    if args.seeds:
        own = [r for r in runs if r['source'].startswith('Sample')]
        for kind, name, data in (('map', 'seed.map', None), ('td32', 'seed.tds', td32_block(own)),
                                 ('jdbg', 'seed.jdbg', jdbg_block(own))):
            os.makedirs(os.path.join(args.seeds, kind), exist_ok=True)
            if data is None:
                write_map(own, os.path.join(args.seeds, kind, name))
            else:
                open(os.path.join(args.seeds, kind, name), 'wb').write(data)

    rng = random.Random(20261213)
    sizes = [e - s for s, e in ranges]
    picks = sorted(s + rng.randrange(e - s) for s, e in rng.choices(ranges, weights=sizes, k=SAMPLES))
    expected = outermost(image, picks)
    with open(os.path.join(out, 'expected.txt'), 'w') as f:
        for address in picks:
            if expected[address]:
                function, source, line = expected[address]
                f.write('%x %s %d %s %s\n' % (address - base, function, line, source, unit_of(source)))

    beside = {'map': ['DebugSample.map'], 'tds': ['DebugSample.tds'], 'jdbg': ['DebugSample.jdbg'],
              'both': ['DebugSample.map', 'DebugSample.tds'], 'foreign': ['foreign.map', 'DebugSample.tds'],
              'td32image': [], 'jclsection': []}
    for kind, files in beside.items():
        folder = os.path.join(out, 'dll', kind)
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, 'DebugSample.dll')
        vddata.run('i686-w64-mingw32-strip', '--strip-debug', '-o', copy, dll)
        for name in files:
            shutil.copyfile(os.path.join(out, name), os.path.join(folder, 'DebugSample' + os.path.splitext(name)[1]))
    add_section(os.path.join(out, 'dll', 'td32image', 'DebugSample.dll'), '.tdsdata', td32, debug_directory=True)
    add_section(os.path.join(out, 'dll', 'jclsection', 'DebugSample.dll'), 'JCLDEBUG', jdbg)


if __name__ == '__main__':
    main()
