"""The crash options the build writes into our modules (resources/crash/CrashOptions.txt): what a
program or probe of ours shows comes from there where the file gives a text."""
import pathlib

OPTIONS = pathlib.Path(__file__).resolve().parents[2] / "resources" / "crash" / "CrashOptions.txt"


def option_text(number, default):
    """Text number `number` as the file gives it (C escapes \\r and \\n undone), else default."""
    for line in OPTIONS.read_text(encoding="utf-8").splitlines():
        name, _, value = line.partition(" = ")
        if name.strip() == f"Text.{number}":
            return value.replace("\\r", "\r").replace("\\n", "\n")
    return default
