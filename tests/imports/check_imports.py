"""Every binary the build puts out may import system DLLs only (the build links statically):
a DLL outside the list would be missing on a user's machine.

  check_imports.py BUILD_DIR"""
import os
import pathlib
import subprocess
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "advapi32.dll", "ws2_32.dll", "msvcrt.dll", "shlwapi.dll",
    "version.dll", "winmm.dll", "psapi.dll", "wininet.dll", "iphlpapi.dll", "mapi32.dll",
    "winspool.drv", "imagehlp.dll", "dbghelp.dll", "riched20.dll", "shfolder.dll", "ntdll.dll",
}
# Not ours: CMake's compiler probes, the Wine prefix, copies made by end-to-end tests, and the
# scratch folders where other tests running at the same time copy and delete programs.
SKIPPED = {"CMakeFiles", "wineprefix", "e2e", "work"}


def binaries(build):
    # os.walk passes over a folder that vanishes while it is walked; rglob would raise.
    for folder, subfolders, files in os.walk(build):
        subfolders[:] = sorted(d for d in subfolders if d not in SKIPPED)
        for name in sorted(files):
            if name.lower().endswith((".exe", ".dll")):
                yield pathlib.Path(folder, name)


def imports(path):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(path)], capture_output=True, text=True)
    if dump.returncode != 0:
        if not path.exists():
            return None
        raise RuntimeError(f"objdump -p {path} failed: {dump.stderr.strip()}")
    return [line.split("DLL Name:")[1].strip() for line in dump.stdout.splitlines() if "DLL Name:" in line]


def main():
    build = pathlib.Path(sys.argv[1])
    checked = 0
    bad = []
    for path in binaries(build):
        found = imports(path)
        if found is None:
            continue
        checked += 1
        for dll in found:
            if dll.lower() not in SYSTEM_DLLS:
                bad.append(f"{path.relative_to(build)}: {dll}")
    if checked == 0:
        print("no binaries found", file=sys.stderr)
        return 1
    for line in bad:
        print(f"unexpected import: {line}", file=sys.stderr)
    print(f"{checked} binaries checked, {len(bad)} unexpected imports")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
