"""Every binary the build puts out may import system DLLs only (the build links statically):
a DLL outside the list would be missing on a user's machine.

  check_imports.py BUILD_DIR"""
import pathlib
import subprocess
import sys

SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "comdlg32.dll", "shell32.dll",
    "ole32.dll", "oleaut32.dll", "advapi32.dll", "ws2_32.dll", "msvcrt.dll", "shlwapi.dll",
    "version.dll", "winmm.dll", "psapi.dll", "wininet.dll", "iphlpapi.dll", "mapi32.dll",
    "winspool.drv", "imagehlp.dll", "dbghelp.dll", "riched20.dll", "shfolder.dll", "ntdll.dll",
}
# Not ours: CMake's compiler probes, the Wine prefix, copies made by end-to-end tests.
SKIPPED = {"CMakeFiles", "wineprefix", "e2e"}


def binaries(build):
    for path in sorted(build.rglob("*")):
        if path.suffix.lower() in (".exe", ".dll") and path.is_file() and not SKIPPED & set(path.relative_to(build).parts):
            yield path


def imports(path):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(path)], capture_output=True, text=True, check=True)
    return [line.split("DLL Name:")[1].strip() for line in dump.stdout.splitlines() if "DLL Name:" in line]


def main():
    build = pathlib.Path(sys.argv[1])
    checked = 0
    bad = []
    for path in binaries(build):
        checked += 1
        for dll in imports(path):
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
