#!/usr/bin/env python3
"""Random instruction addresses of a module, resolved by the crash facility under Wine, against
addr2line's last (outermost) frame: unit, procedure and line must be equal.

  check_lookup.py PROBE MODE FILE [--count N] [--seed S] [--debug-info FIRST]

MODE is the probe's: "self" (FILE is the probe itself), "library" or "image". A module shipped
without debug information is read by the tools in its first link, FIRST, whose code the build
holds equal to the module's. The expected places
come from the binutils of the cross toolchain: objdump for the instructions, addr2line -f -i for
the frames, c++filt -p for the names.
"""
import argparse
import random
import re
import subprocess
import sys

PREFIX = "i686-w64-mingw32-"
NAME_FIELD_MAX = 127  # the data block keeps scope and name in fields of at most 127 bytes


def tool(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout


def image_base(path):
    match = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", tool(PREFIX + "objdump", "-p", path), re.M)
    return int(match.group(1), 16)


def instructions(path):
    # Without the raw bytes: a long instruction's bytes would go on in a line of their own.
    out = tool(PREFIX + "objdump", "-d", "-j", ".text", "--no-show-raw-insn", path)
    return [int(m.group(1), 16) for m in re.finditer(r"^\s*([0-9a-f]+):\t", out, re.M)]


def expected_places(path, addresses):
    """(unit, qualified procedure, line) of addr2line's outermost frame; None without a line."""
    out = tool(PREFIX + "addr2line", "-f", "-i", "-a", "-e", path, stdin="".join(f"{a:x}\n" for a in addresses))
    frames = []
    for line in out.splitlines():
        if line.startswith("0x"):
            frames.append([])
        else:
            frames[-1].append(line)
    places, functions = [], set()
    for frame in frames:
        function, place = frame[-2], frame[-1].split(" (discriminator")[0]
        file, _, line = place.rpartition(":")
        if file in ("", "??") or not line.isdigit() or line == "0":
            places.append(None)
            continue
        places.append((file.replace("\\", "/").rsplit("/", 1)[-1], function, int(line)))
        functions.add(function)
    names = sorted(functions)
    demangled = dict(zip(names, tool("c++filt", "-p", stdin="".join(n + "\n" for n in names)).splitlines()))
    demangled["??"] = ""  # a line outside every function: no procedure
    return [p and (p[0], demangled[p[1]], p[2]) for p in places]


def resolved_places(probe, mode, path, offsets):
    args = ["wine", probe, mode] + ([] if mode == "self" else ["Z:" + path.replace("/", "\\")])
    out = subprocess.run(args, input="".join(f"{o:x}\n" for o in offsets), capture_output=True, text=True,
                         encoding="cp1252", check=True).stdout
    places = {}
    for line in out.splitlines():
        offset, kind, rest = line.split(" ", 2)
        unit, rest = rest.split("|", 1)
        rest, number = rest.rsplit("|", 1)
        scope, procedure = rest.split("|", 1)
        places[int(offset, 16)] = (int(kind), unit, scope, procedure, int(number))
    return places


def procedure_matches(expected, scope, procedure):
    """The qualified name equals addr2line's, or is its start where a field was full. Where
    addr2line gives a bare name (DWARF's name of a routine without a linkage name), the scope may
    come from elsewhere."""
    if (scope + "::" + procedure if scope else procedure) == expected or procedure == expected:
        return True
    if len(scope.encode("cp1252", "replace")) == NAME_FIELD_MAX or len(procedure) == NAME_FIELD_MAX:
        return expected.startswith(scope) and procedure[:NAME_FIELD_MAX // 2] in expected[len(scope):]
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("mode", choices=["self", "library", "image"])
    parser.add_argument("file")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=19)
    parser.add_argument("--debug-info")
    args = parser.parse_args()

    described = args.debug_info or args.file
    base = image_base(args.file)
    if image_base(described) != base:
        raise SystemExit(f"{described} and {args.file} have other image bases")
    addresses = sorted(random.Random(args.seed).sample(instructions(args.file), args.count))
    expected = expected_places(described, addresses)
    resolved = resolved_places(args.probe, args.mode, args.file, [a - base for a in addresses])
    mismatches, with_lines, other_form = [], 0, 0
    for address, want in zip(addresses, expected):
        kind, unit, scope, procedure, line = resolved[address - base]
        if want is None:
            ok = kind < 4
        else:
            with_lines += 1
            # The data block's reader gives a unit name without extension (a header such as
            # <vector>) the ".pas" of the format.
            want_unit = want[0] if "." in want[0] else want[0] + ".pas"
            ok = kind == 4 and unit == want_unit and line == want[2] and procedure_matches(want[1], scope, procedure)
            other_form += ok and (scope + "::" + procedure if scope else procedure) != want[1]
        if not ok:
            mismatches.append(f"  {address:#x}: addr2line {want}, facility kind {kind} {unit} {scope}::{procedure} {line}")
    print(f"{args.file}: {len(addresses)} addresses, {with_lines} with a line, {other_form} with a name shortened or scoped, "
          f"{len(mismatches)} mismatches")
    print("\n".join(mismatches[:40]))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
