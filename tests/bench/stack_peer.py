"""The winedbg side shared by the stack benchmarks (walk, report, crash): winedbg_peer runs the
program in its waiting mode and winedbg attached to it, both inside the timed process tree."""
import pathlib
import re
import subprocess

from timing import Side

PEER = pathlib.Path(__file__).resolve().parent / "winedbg_peer"
_FRAME = re.compile(r"^(=>| )\s*\d+ 0x[0-9a-f]+", re.M)


def peer_side(name, program):
    """The timed side: winedbg_peer with the program's command (its waiting mode)."""
    return Side(name, [str(PEER), *map(str, program)])


def peer_counts(program):
    """Runs the side once, untimed: (backtraces printed, frames in them)."""
    out = subprocess.run([str(PEER), *map(str, program)], check=True, capture_output=True, text=True,
                         errors="replace").stdout
    return out.count("Backtrace:"), len(_FRAME.findall(out))
