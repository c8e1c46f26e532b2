#!/usr/bin/env python3
"""Archives made by real tools (Info-ZIP zip and Python's zipfile) for the listing tests, each with
the listing its peers read from it: OUT/<name>.tsv holds one line per entry, tab-separated:
name, size, packed size, CRC-32, method, "d" or "-", DOS date-time, external attributes, flags,
and the entry comment as hex of its UTF-8 form.

Usage: make_fixtures.py OUT_FOLDER [PROGRAM.EXE]   (a Windows program to make a stub of)
       make_fixtures.py --list ARCHIVE   (the peers' listing in zkcli's format)
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import warnings
import zipfile
import zlib

OUT = ''


def zip_tool(*args, cwd=None):
    subprocess.run(['zip', '-q', *args], cwd=cwd, check=True)


def dos_datetime(t):
    y, mo, d, h, mi, s = t
    return ((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 | s // 2)


def utf8_path(info):
    """The name as the format says to read it: the UTF-8 flag, else a usable 0x7075 block."""
    if info.flag_bits & 0x800:
        return info.filename
    extra = info.extra
    pos = 0
    while pos + 4 <= len(extra):
        tag, size = struct.unpack_from('<HH', extra, pos)
        data = extra[pos + 4:pos + 4 + size]
        if tag == 0x7075 and len(data) > 5 and data[0] == 1:
            stored = info.orig_filename.encode('cp437') if not (info.flag_bits & 0x800) else b''
            if struct.unpack_from('<I', data, 1)[0] == zlib.crc32(stored):
                try:
                    return data[5:].decode('utf-8')
                except UnicodeDecodeError:
                    pass
            break
        pos += 4 + size
    return info.filename


def peer_lines(archive):
    """The peers' listing: one list of fields per entry."""
    lines = []
    with zipfile.ZipFile(archive) as z:
        for i in z.infolist():
            comment = i.comment.decode('utf-8' if i.flag_bits & 0x800 else 'cp437')
            lines.append([
                utf8_path(i), str(i.file_size), str(i.compress_size), '%08x' % i.CRC, str(i.compress_type),
                'd' if i.filename.endswith('/') else '-', str(dos_datetime(i.date_time)), str(i.external_attr),
                str(i.flag_bits), comment.encode('utf-8').hex()])
    return lines


def zkcli_format(lines):
    """zkcli's list output for a peers' listing: "\\" separators, "d" only on folders."""
    out = ['\t'.join([f[0].replace('/', '\\')] + f[1:5] + (['d'] if f[5] == 'd' else [])) for f in lines]
    return '\n'.join(out + ['entries %d' % len(lines)]) + '\n'


def expected(archive, name=None):
    """Writes the peers' listing of archive as OUT/<name>.tsv."""
    name = name or os.path.splitext(os.path.basename(archive))[0]
    lines = ['\t'.join(f) for f in peer_lines(archive)]
    with open(os.path.join(OUT, name + '.tsv'), 'w', encoding='utf-8', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')
    with zipfile.ZipFile(archive) as z, open(os.path.join(OUT, name + '.comment'), 'wb') as f:
        f.write(z.comment)


def tree(root):
    random.seed(11)
    files = {
        'leia-me.txt': b'Quintara\r\n' * 3000,
        'bin/dados.bin': bytes(random.getrandbits(8) for _ in range(150000)),
        'bin/vazio.bin': b'',
        'a\u00e7\u00e3o/relat\u00f3rio.txt': 'Relatório de ação\n'.encode('utf-8') * 200,
        '\u65e5\u672c/\u0444\u0430\u0439\u043b.txt': 'файл\n'.encode('utf-8') * 80,
    }
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'wb') as f:
            f.write(data)
    os.makedirs(os.path.join(root, 'vazia'), exist_ok=True)
    # Fixed times, so the listing does not depend on when the fixtures were made.
    for dirpath, dirs, names in os.walk(root):
        for n in dirs + names:
            os.utime(os.path.join(dirpath, n), (1700000000, 1700000000))


class OemName(zipfile.ZipInfo):
    """An entry whose name is stored in the OEM page (cp437) without the UTF-8 flag, as DOS tools did."""

    def _encodeFilenameFlags(self):
        return self.filename.encode('cp437'), self.flag_bits


class RawName(zipfile.ZipInfo):
    """An entry whose stored name bytes are given as they are."""
    raw = b''

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def upath_block(stored, utf8, crc=None):
    data = b'\x01' + struct.pack('<I', zlib.crc32(stored) if crc is None else crc) + utf8
    return struct.pack('<HH', 0x7075, len(data)) + data


def python_mixed(path):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.comment = b'Comentario do arquivo'
        i = zipfile.ZipInfo('texto.txt', (2019, 7, 14, 23, 59, 58))
        i.external_attr = 0x81A40000 | 0x20
        i.compress_type = zipfile.ZIP_DEFLATED
        i.comment = b'entry comment'
        z.writestr(i, 'abc' * 5000)
        i = zipfile.ZipInfo('guardado.bin', (1980, 1, 1, 0, 0, 0))
        i.compress_type = zipfile.ZIP_STORED
        i.external_attr = 0x01  # read-only, DOS attributes only
        z.writestr(i, bytes(range(256)))
        i = zipfile.ZipInfo('pasta/', (2001, 2, 3, 4, 5, 6))
        i.external_attr = 0x41ED0000 | 0x10
        z.writestr(i, b'')
        i = zipfile.ZipInfo('pasta/\u00e1rvore \u2013 utf8.txt', (2107, 12, 31, 23, 59, 58))
        i.comment = 'coment\u00e1rio'.encode('utf-8')
        i.flag_bits |= 0x800
        z.writestr(i, 'árvore\n' * 10)
        i = OemName('dos/rel\u00e1t\u00f3rio.txt', (1999, 12, 31, 12, 0, 0))
        i.create_system = 0
        z.writestr(i, b'OEM page name')
        # A name no OEM page holds: stored as placeholders, the UTF-8 form in a 0x7075 block.
        stored = b'unicode/____.txt'
        i = RawName('unicode/____.txt', (2020, 6, 1, 8, 30, 0))
        i.raw = stored
        i.create_system = 0
        i.extra = upath_block(stored, 'unicode/\u0444\u0430\u0439\u043b.txt'.encode('utf-8'))
        z.writestr(i, b'UTF-8 path block')


def python_stale(path):
    # A UTF-8 path block whose CRC-32 is not the stored name's must be ignored.
    with zipfile.ZipFile(path, 'w') as z:
        stored = b'stale/name.txt'
        i = RawName('stale/name.txt', (2020, 6, 1, 8, 30, 2))
        i.raw = stored
        i.create_system = 0
        i.extra = upath_block(stored, b'stale/other.txt', crc=0x12345678)
        z.writestr(i, b'stale block')


def program_image(path):
    """The program's image: its headers and sections, without what the linker put after them."""
    stripped = os.path.join(OUT, 'program.exe')
    subprocess.run(['i686-w64-mingw32-strip', '-o', stripped, path], check=True)
    with open(stripped, 'rb') as f:
        data = f.read()
    os.remove(stripped)
    pe = struct.unpack_from('<I', data, 60)[0]
    sections = struct.unpack_from('<H', data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from('<H', data, pe + 20)[0]
    end = max(sum(struct.unpack_from('<II', data, table + 40 * i + 16)) for i in range(sections))
    return data[:end]


def sfx(program, archive, path):
    """A self-extracting archive: program image, the newer stub header, the archive (offsets adjusted)."""
    with open(archive, 'rb') as f:
        data = f.read()
    with open(path, 'wb') as f:
        # The record: signature, size, options, overwrite mode (confirm), style, an empty text block.
        f.write(program_image(program) + struct.pack('<IHHHH4x', 0x0C005A44, 16, 0, 3, 0) + data)
    zip_tool('-A', path)


def saturated(source, target):
    """source without its Zip64 end record and locator: the end record's count of entries stays
    saturated at 65,535, as some writers leave it, and only the directory's size tells them all."""
    data = open(source, 'rb').read()
    end = data.rindex(b'PK\x05\x06')
    locator = end - 20
    assert data[locator:locator + 4] == b'PK\x06\x07'
    record = struct.unpack_from('<Q', data, locator + 8)[0]
    assert data[record:record + 4] == b'PK\x06\x06'
    out = data[:record] + data[end:]
    assert struct.unpack_from('<H', out, len(out) - 22 + 10)[0] == 0xFFFF
    with open(target, 'wb') as f:
        f.write(out)


def main():
    global OUT
    if sys.argv[1] == '--list':
        sys.stdout.buffer.write(zkcli_format(peer_lines(sys.argv[2])).encode('utf-8'))
        return
    OUT = os.path.abspath(sys.argv[1])
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    src = os.path.join(OUT, 'src')
    tree(src)

    # Info-ZIP: a tree with folder entries and UTF-8 names, an archive comment.
    zip_tool('-r', '-9', os.path.join(OUT, 'iz_tree.zip'), '.', cwd=src)
    subprocess.run(['zip', '-q', '-z', os.path.join(OUT, 'iz_tree.zip')], input=b'Arquivo de teste\n', check=True)
    expected(os.path.join(OUT, 'iz_tree.zip'))
    zip_tool('-r', '-fz', os.path.join(OUT, 'iz_zip64.zip'), '.', cwd=src)
    expected(os.path.join(OUT, 'iz_zip64.zip'))
    # Streamed input: entries with data descriptors.
    with open(os.path.join(src, 'bin/dados.bin'), 'rb') as f:
        data = f.read()
    # Written into a pipe, so zip cannot go back to fill in sizes.
    streamed = subprocess.run(['zip', '-q', '-', '-'], input=data, stdout=subprocess.PIPE, check=True).stdout
    with open(os.path.join(OUT, 'iz_stream.zip'), 'wb') as f:
        f.write(streamed)
    expected(os.path.join(OUT, 'iz_stream.zip'))
    zip_tool('-r', '-P', 'segredo', os.path.join(OUT, 'iz_crypt.zip'), '.', cwd=src)
    expected(os.path.join(OUT, 'iz_crypt.zip'))
    # A split set: iz_split.z01, .z02, ... and iz_split.zip; the peers read the joined copy.
    zip_tool('-r', '-0', '-s', '64k', os.path.join(OUT, 'iz_split.zip'), '.', cwd=src)
    zip_tool('-s', '0', os.path.join(OUT, 'iz_split.zip'), '--out', os.path.join(OUT, 'joined.zip'))
    expected(os.path.join(OUT, 'joined.zip'), 'iz_split')
    os.remove(os.path.join(OUT, 'joined.zip'))
    # A program stub joined in front, offsets left as they were; and one with offsets adjusted.
    stub = b'MZ' + bytes(random.getrandbits(8) for _ in range(5000))
    with open(os.path.join(OUT, 'iz_tree.zip'), 'rb') as f:
        archive = f.read()
    for name in ('stub_joined.zip', 'stub_adjusted.zip'):
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(stub + archive)
    zip_tool('-A', os.path.join(OUT, 'stub_adjusted.zip'))
    expected(os.path.join(OUT, 'stub_joined.zip'))
    expected(os.path.join(OUT, 'stub_adjusted.zip'))
    if len(sys.argv) > 2:
        sfx(sys.argv[2], os.path.join(OUT, 'iz_tree.zip'), os.path.join(OUT, 'sfx.zip'))
        expected(os.path.join(OUT, 'sfx.zip'))

    # Python's zipfile.
    python_mixed(os.path.join(OUT, 'py_mixed.zip'))
    expected(os.path.join(OUT, 'py_mixed.zip'))
    python_stale(os.path.join(OUT, 'py_stale.zip'))
    expected(os.path.join(OUT, 'py_stale.zip'))
    with zipfile.ZipFile(os.path.join(OUT, 'py_zip64.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        for n in range(3):
            with z.open(zipfile.ZipInfo('grande%d.txt' % n, (2010, 5, 5, 5, 5, 4)), 'w', force_zip64=True) as f:
                f.write(b'zip64 ' * 1000 * (n + 1))
    expected(os.path.join(OUT, 'py_zip64.zip'))
    with zipfile.ZipFile(os.path.join(OUT, 'py_many.zip'), 'w', zipfile.ZIP_STORED) as z:
        for n in range(70000):
            z.writestr(zipfile.ZipInfo('d%02d/f%05d.txt' % (n % 50, n), (2015, 1, 1, 0, 0, 0)), b'%d' % n)
    expected(os.path.join(OUT, 'py_many.zip'))
    saturated(os.path.join(OUT, 'py_many.zip'), os.path.join(OUT, 'py_saturated.zip'))
    expected(os.path.join(OUT, 'py_saturated.zip'))
    # Names that differ only in case or in "/" against "\\", and one name twice.
    with warnings.catch_warnings(), zipfile.ZipFile(os.path.join(OUT, 'py_dups.zip'), 'w') as z:
        warnings.simplefilter('ignore')
        for n in ('Dir/File.txt', 'dir/file.TXT', 'dir\\file.txt', 'other.txt', 'other.txt', 'dir/'):
            z.writestr(zipfile.ZipInfo(n, (2020, 1, 1, 0, 0, 0)), n.encode())
    expected(os.path.join(OUT, 'py_dups.zip'))
    with zipfile.ZipFile(os.path.join(OUT, 'py_empty.zip'), 'w'):
        pass
    expected(os.path.join(OUT, 'py_empty.zip'))


if __name__ == '__main__':
    main()
