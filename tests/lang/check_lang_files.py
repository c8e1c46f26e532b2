#!/usr/bin/env python3
"""Checks the translated message tables against the English source table.

Usage: check_lang_files.py LANG_DIR

A translation that loses a format specifier, reorders one, or drops a marker the
program relies on (a leading "*" of progress items, a button accelerator, the
blanks and line breaks around a text that gets joined to another) breaks the
component at run time, not at build time; this check catches it first.
"""
import re
import sys
from pathlib import Path

# The build's own reader of the table files, so that both read the same texts.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import zipmsg  # noqa: E402

TAGS = ("BR CN CT CZ DE DK ES FI FR GR HU IT JP KO MY NL NO PL RO RU "
        "S1 SP SW TW YU").split()

# A table is inflated into a buffer that the loader refuses from 20000 bytes on.
MAX_TABLE_BYTES = 20000

SPECIFIER = re.compile(r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*)?)?(?:hh|h|ll|l|I64|L)?[diouxXeEfgGcsSpn])")
EDGE_BLANKS = " \t\r\n"


class TableError(Exception):
    pass


def unescape(text):
    """The text as the build reads it; the build ends with a message on an escape it does not know."""
    try:
        return zipmsg.unescape("", 0, text)
    except SystemExit:
        raise TableError("unknown escape") from None


def read_table(path):
    """Returns ({id: text}, [problems]) of a table file; no table when it cannot be decoded."""
    problems = []
    raw = path.read_bytes()
    try:
        content = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return None, [f"{path.name}: not valid UTF-8 at byte {e.start}"]
    if content.startswith("\ufeff"):
        problems.append(f"{path.name}: starts with a byte-order mark")
        content = content[1:]
    table = {}
    for number, line in enumerate(content.split("\n"), 1):
        line = line.removesuffix("\r")
        if not line or line.startswith("#"):
            continue
        where = f"{path.name} line {number}"
        m = re.fullmatch(r"(\d+)\t(.*)", line)
        if not m:
            problems.append(f"{where}: not of the form ID<TAB>TEXT")
            continue
        ident = int(m.group(1))
        if ident in table:
            problems.append(f"{where}: id {ident} appears twice")
            continue
        try:
            table[ident] = unescape(m.group(2))
        except TableError as e:
            problems.append(f"{where}: {e}")
    return table, problems


def specifiers(text):
    return SPECIFIER.findall(text)


def stray_percent(text):
    return text.count("%") != sum(len(s) if s == "%%" else 1 for s in specifiers(text))


def edges(text):
    lead = len(text) - len(text.lstrip(EDGE_BLANKS))
    trail = len(text) - len(text.rstrip(EDGE_BLANKS))
    return text[:lead], text[len(text) - trail:]


def table_bytes(table, english_ids):
    """Size of the inflated UTF-16 table: header, ranges of consecutive ids, offsets, texts."""
    ids = sorted(english_ids)
    ranges = 1 + sum(1 for a, b in zip(ids, ids[1:]) if b != a + 1)
    texts = sum(len(t.encode("utf-16-le")) + 2 for t in table.values())
    return 8 + 6 * (ranges + 1) + 2 * len(ids) + texts


def compare(name, table, english):
    problems = []
    missing = sorted(set(english) - set(table))
    if missing:
        problems.append(f"{name}: missing ids {', '.join(map(str, missing))}")
    for ident in sorted(set(table) - set(english)):
        problems.append(f"{name} id {ident}: not an id of the English table")
    for ident, source in sorted(english.items()):
        where = f"{name} id {ident}"
        if ident not in table:
            continue
        text = table[ident]
        if source and not text.strip():
            problems.append(f"{where}: empty text")
            continue
        if specifiers(text) != specifiers(source):
            problems.append(f"{where}: format specifiers {specifiers(text)} instead of {specifiers(source)}")
        if stray_percent(text):
            problems.append(f"{where}: a '%' that is not a format specifier")
        if edges(text) != edges(source):
            problems.append(f"{where}: leading/trailing blanks or line breaks {edges(text)!r} instead of {edges(source)!r}")
        if source.startswith("*") != text.startswith("*"):
            problems.append(f"{where}: the leading '*' marker differs from the English text")
        if text.count("&") != source.count("&"):
            problems.append(f"{where}: {text.count('&')} '&' accelerators instead of {source.count('&')}")
        elif "&" in text and not text[text.index("&") + 1:text.index("&") + 2].isalnum():
            problems.append(f"{where}: the '&' accelerator marks no letter")
    size = table_bytes(table, english)
    if size >= MAX_TABLE_BYTES:
        problems.append(f"{name}: inflated table of {size} bytes, the loader takes below {MAX_TABLE_BYTES}")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    folder = Path(argv[1])
    english_path = folder / "US.txt"
    if not english_path.exists():
        print(f"FAIL: no English source table {english_path}")
        return 1
    english, problems = read_table(english_path)
    if english is None:
        english = {}
    if not english:
        problems.append("US.txt: no texts")
    for tag in TAGS:
        path = folder / f"{tag}.txt"
        if not path.exists():
            problems.append(f"{tag}.txt: missing")
            continue
        table, file_problems = read_table(path)
        problems += file_problems
        if table is not None:
            problems += compare(path.name, table, english)
    for p in problems:
        print(p)
    print(f"{len(TAGS)} language tables against {len(english)} English texts: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
