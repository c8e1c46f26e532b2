"""A Wine prefix of its own whose automatic debugger is winedbg --auto, printing its backtrace
of a failing program to that program's output (no crash dialog on the test display)."""
import subprocess

import e2e


def use_winedbg_prefix(build):
    e2e.use_own_prefix(build, "crashwalk")
    for key, name, kind, value in [
            (r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug", "Debugger", "REG_SZ",
             "winedbg --auto %ld %ld"),
            (r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0")]:
        subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
