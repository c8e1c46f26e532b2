#!/usr/bin/env python3
"""Random instruction addresses of a module, resolved by the crash facility under Wine, against
addr2line's last (outermost) frame: unit, procedure and line must be equal.

  check_lookup.py PROBE MODE FILE [--count N] [--seed S] [--debug-info DEBUG] [--unloaded LIBRARY]
                  [--answer N --password P]

MODE is the probe's: "self" (FILE is the probe itself), "library", "image", "reload" or "ciphered". A module
shipped without debug information is read by the tools in the debug copy the build keeps of it,
DEBUG. In "reload" mode the probe looks up addresses of LIBRARY and
keeps them in a stack list, unloads it and loads FILE at the same base: FILE's places must be its
own, and the kept entries must still name LIBRARY's places and module, marked stale. In "ciphered"
mode FILE's names are enciphered under the password P, which its password event tells when the
probe's answer N is 1: then the places are addr2line's; else the names stay unreadable, "?" and the
Base64 of their cipher text (a unit with "p" put in second), and only the lines can be equal. The expected
places come from the binutils of the cross toolchain: objdump for the instructions, addr2line -f
-i for the frames, c++filt -p for the names.
"""
import argparse
import base64
import random
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import vddata  # noqa: E402  the build step that enciphers the names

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


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def parse_place(line):
    offset, kind, rest = line.split(" ", 2)
    unit, rest = rest.split("|", 1)
    rest, number = rest.rsplit("|", 1)
    scope, procedure = rest.split("|", 1)
    return int(offset, 16), (int(kind), unit, scope, procedure, int(number))


def run_probe(args, stdin):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, encoding="cp1252", check=True).stdout


def resolved_places(probe, mode, path, offsets, answer=None):
    args = ["wine", probe, mode] + ([] if mode == "self" else [wine_path(path)])
    if mode == "ciphered":
        args.append(str(answer))
    out = run_probe(args, "".join(f"{o:x}\n" for o in offsets))
    return dict(parse_place(line) for line in out.splitlines())


def reloaded_places(probe, unloaded, path, unloaded_offsets, offsets):
    """Places of both libraries by their number (1 the unloaded one, 2 the other), each with the
    module file and stale flag of its entry."""
    stdin = "".join(f"{o:x}\n" for o in unloaded_offsets) + "\n" + "".join(f"{o:x}\n" for o in offsets)
    out = run_probe(["wine", probe, "reload", wine_path(unloaded), wine_path(path)], stdin)
    places = {1: {}, 2: {}}
    for line in out.splitlines():
        number, rest = line.split(" ", 1)
        rest, module, stale = rest.rsplit("|", 2)
        offset, place = parse_place(rest)
        places[int(number)][offset] = (place, module.rsplit("\\", 1)[-1].lower(), stale == "1")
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


def unreadable_unit(cipher, unit):
    stored = unit.encode("cp1252", "replace")[:vddata.NAME_MAX]
    return "?p" + base64.b64encode(cipher.encipher(stored)).decode("ascii")


def mismatches_of(addresses, base, expected, resolved, cipher=None):
    """What differs from addr2line, and the counts of places with a line and of names shortened
    or scoped. With the cipher of names that stay unreadable, their cipher text is expected."""
    mismatches, with_lines, other_form = [], 0, 0
    for address, want in zip(addresses, expected):
        kind, unit, scope, procedure, line = resolved[address - base]
        if want is None:
            ok = kind < 4
        elif cipher:
            with_lines += 1
            ok = (kind == 4 and unit == unreadable_unit(cipher, want[0]) and line == want[2]
                  and procedure.startswith("?") and (scope == "" or scope.startswith("?")))
        else:
            with_lines += 1
            # The data block's reader gives a unit name without extension (a header such as
            # <vector>) the ".pas" of the format.
            want_unit = want[0] if "." in want[0] else want[0] + ".pas"
            ok = kind == 4 and unit == want_unit and line == want[2] and procedure_matches(want[1], scope, procedure)
            other_form += ok and (scope + "::" + procedure if scope else procedure) != want[1]
        if not ok:
            mismatches.append(f"  {address:#x}: addr2line {want}, facility kind {kind} {unit} {scope}::{procedure} {line}")
    return mismatches, with_lines, other_form


def module_mismatches(places, file, stale):
    """Entries whose module is not the file's, or whose stale mark is not the one expected."""
    name = file.rsplit("/", 1)[-1].lower()
    return [f"  {offset:#x}: module {module} stale {is_stale}, expected {name} stale {stale}"
            for offset, (_, module, is_stale) in sorted(places.items()) if module != name or is_stale != stale]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("mode", choices=["self", "library", "image", "reload", "ciphered"])
    parser.add_argument("file")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=19)
    parser.add_argument("--debug-info")
    parser.add_argument("--unloaded")
    parser.add_argument("--answer", type=int, choices=[0, 1, 2])
    parser.add_argument("--password")
    args = parser.parse_args()
    if args.mode == "ciphered" and (args.answer is None or not args.password):
        raise SystemExit("ciphered: --answer and --password are needed")

    described = args.debug_info or args.file
    base = image_base(args.file)
    if image_base(described) != base:
        raise SystemExit(f"{described} and {args.file} have other image bases")
    addresses = sorted(random.Random(args.seed).sample(instructions(args.file), args.count))
    expected = expected_places(described, addresses)
    checked = [(args.file, addresses, expected)]
    module_problems = []
    if args.mode == "reload":
        if not args.unloaded or image_base(args.unloaded) != base:
            raise SystemExit("reload: --unloaded names a library of the same image base")
        unloaded_addresses = sorted(random.Random(args.seed + 1).sample(instructions(args.unloaded), args.count // 4))
        places = reloaded_places(args.probe, args.unloaded, args.file, [a - base for a in unloaded_addresses],
                                 [a - base for a in addresses])
        resolved = {offset: place for offset, (place, _, _) in places[2].items()}
        kept = {offset: place for offset, (place, _, _) in places[1].items()}
        checked.append((args.unloaded, unloaded_addresses, expected_places(args.unloaded, unloaded_addresses)))
        module_problems = module_mismatches(places[2], args.file, False) + module_mismatches(places[1], args.unloaded, True)
        results = [resolved, kept]
    else:
        results = [resolved_places(args.probe, args.mode, args.file, [a - base for a in addresses], args.answer)]
    cipher = vddata.Cipher(args.password) if args.mode == "ciphered" and args.answer != 1 else None
    failed = bool(module_problems)
    for (file, file_addresses, file_expected), file_resolved in zip(checked, results):
        mismatches, with_lines, other_form = mismatches_of(file_addresses, base, file_expected, file_resolved, cipher)
        print(f"{file}: {len(file_addresses)} addresses, {with_lines} with a line, {other_form} with a name shortened "
              f"or scoped, {len(mismatches)} mismatches")
        print("\n".join(mismatches[:40]))
        failed = failed or bool(mismatches)
    if module_problems:
        print(f"{len(module_problems)} entries name the wrong module:")
        print("\n".join(module_problems[:40]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
