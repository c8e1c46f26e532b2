#!/usr/bin/env python3
"""Fails on an include that points up or sideways against the layer list.

usage: check_layers.py SOURCE_ROOT LAYERS_FILE

Every C/C++ source and resource script under SOURCE_ROOT is read; each quoted include that
names a file of the tree is checked against the layer of the including file. Prints one line
per fault and exits 1 when there is any.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".rc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


def read_layers(path):
    """Returns ({folder: rank}, outside folders); rank 0 is the top layer."""
    ranks, outside = {}, set()
    rank = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("outside:"):
                outside.update(line[len("outside:"):].split())
                continue
            for folder in line.split():
                if folder in ranks:
                    raise ValueError(f"{path}: {folder} is listed twice")
                ranks[folder] = rank
            rank += 1
    return ranks, outside


def folder_of(relpath, ranks):
    """The deepest listed folder that holds relpath, or None."""
    parts = relpath.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        candidate = "/".join(parts[:n])
        if candidate in ranks:
            return candidate
    return None


def is_outside(relpath, outside):
    return relpath.split("/", 1)[0] in outside or "/" not in relpath


def sources(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        # Build folders and hidden folders are not sources.
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not (rel == "." and d.startswith("build"))]
        for name in filenames:
            if name.endswith(SOURCE_SUFFIXES):
                yield (name if rel == "." else f"{rel}/{name}")


def resolve(root, relpath, target):
    """The tree path an include names: beside the including file first, then from the root."""
    beside = os.path.normpath(os.path.join(os.path.dirname(relpath), target)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    from_root = os.path.normpath(target).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, from_root)):
        return from_root
    return None  # a system or generated header


def check(root, layers_file):
    ranks, outside = read_layers(layers_file)
    faults = []
    for relpath in sorted(sources(root)):
        if is_outside(relpath, outside):
            continue
        own = folder_of(relpath, ranks)
        if own is None:
            faults.append(f"{relpath}: its folder is in no layer")
            continue
        with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            target = resolve(root, relpath, match.group(1))
            if target is None or is_outside(target, outside):
                continue
            other = folder_of(target, ranks)
            line = text.count("\n", 0, match.start()) + 1
            if other is None:
                faults.append(f"{relpath}:{line}: includes {target}, whose folder is in no layer")
            elif other != own and ranks[other] < ranks[own]:
                faults.append(f"{relpath}:{line}: includes {target}: {own} points up to {other}")
            elif other != own and ranks[other] == ranks[own]:
                faults.append(f"{relpath}:{line}: includes {target}: {own} points sideways to {other}")
    return faults


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    faults = check(argv[1], argv[2])
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include(s) against the layers")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
