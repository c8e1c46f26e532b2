#!/usr/bin/python3
"""Holds the facility's modules and processes lists (printed by lists_probe.exe) against pefile
on the same files and against the Wine processes the host sees in this prefix.

Usage: check_lists.py LISTS_PROBE.EXE   (WINEPREFIX names the prefix)
"""
import os
import subprocess
import sys

import pefile


def host_wine_programs(prefix):
    """Host process ids and lower-case program names of the processes that run in this Wine
    prefix."""
    names = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = dict(kv.split(b"=", 1) for kv in f.read().split(b"\0") if b"=" in kv)
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.realpath(env.get(b"WINEPREFIX", b"").decode()) != os.path.realpath(prefix):
            continue
        if args and args[0].lower().endswith(b".exe"):
            names[pid] = args[0].decode(errors="replace").replace("\\", "/").rsplit("/", 1)[-1].lower()
    return names


def unix_paths(windows_paths):
    out = subprocess.run(["winepath", "-u", *windows_paths], check=True, stdout=subprocess.PIPE, text=True,
                         stderr=subprocess.DEVNULL).stdout
    return out.splitlines()


def pe_version(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    version, description = "", ""
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        v = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        version = "" if v == (0, 0, 0, 0) else ".".join(map(str, v))
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                description = description or table.entries.get(b"FileDescription", b"").decode("cp1252")
    is_dll = bool(pe.FILE_HEADER.Characteristics & 0x2000)
    return version, description, is_dll


prefix = os.environ["WINEPREFIX"]
before = host_wine_programs(prefix)
lines = subprocess.run(["wine", sys.argv[1]], check=True, stdout=subprocess.PIPE).stdout.decode("cp1252").splitlines()
after = host_wine_programs(prefix)
# Other tests start and end programs in the same prefix meanwhile: only a process that ran, as the
# same host process, from before the probe until after it must be in the probe's list.
steady = {name for pid, name in before.items() if after.get(pid) == name}
modules = [line.split("\t") for line in lines if line.startswith("module\t")]
processes = [line.split("\t") for line in lines if line.startswith("process\t")]
self_pid = int(next(line for line in lines if line.startswith("self\t")).split("\t")[1])
faults = []

if len(modules) < 5:
    faults.append(f"only {len(modules)} modules")
handles = [int(m[1], 16) for m in modules]
if handles != sorted(handles):
    faults.append("modules not sorted by handle")
for m, path in zip(modules, unix_paths([m[6] for m in modules])):
    _, _, kind, size, version, description, name = m
    want_version, want_description, is_dll = pe_version(path)
    got = (int(kind), int(size), version, description)
    want = (3 if is_dll else 1, os.path.getsize(path), want_version, want_description)
    if got != want:
        faults.append(f"{name}: kind, size, version, description {got}, pefile and the file {want}")

pids = [int(p[1]) for p in processes]
if pids != sorted(pids):
    faults.append("processes not sorted by id")
listed = {p[4].replace("\\", "/").rsplit("/", 1)[-1].lower() for p in processes}
for name in sorted(steady - listed):
    faults.append(f"{name} runs in the prefix but is not listed")
own = [p for p in processes if int(p[1]) == self_pid]
if not own or not own[0][4].lower().endswith("lists_probe.exe") or ":" not in own[0][4]:
    faults.append(f"own process listed as {own}")
# The probe runs in the above-normal class, which it set itself; its working set is megabytes.
elif int(own[0][2]) < 1 or int(own[0][3]) != 0x8000 or int(own[0][5]) < 1 << 20:
    faults.append(f"own process threads {own[0][2]}, priority {own[0][3]}, memory {own[0][5]}")
# Every process of the prefix shows what the system says of it, not a class no process has.
if all(int(p[3]) == 64 for p in processes) or all(int(p[5]) == 0 for p in processes):
    faults.append("every process listed with the same priority 64 or with memory 0")

print(f"{len(modules)} modules, {len(processes)} processes, host programs {sorted(steady)}")
for fault in faults:
    print("  " + fault)
sys.exit(1 if faults else 0)
