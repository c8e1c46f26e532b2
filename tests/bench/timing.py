"""How every benchmark times its sides, so that both sides of a ratio are measured alike.

A side is one whole process (its output discarded), or a callable that starts and waits for
one through `Meter`. Each side runs several times; the sides take turns, and each turn starts
with the next side, so that neither always runs first after the other. For every run:

- wall: seconds from the start of the process to its end, start-up included;
- cpu: user + system seconds of the process and of every descendant it waited for (its
  rusage, as GNU time reports it; 10 ms steps), plus what the prefix's wineserver spent meanwhile (read from /proc). Under Wine the
  work of a program is done by its own process and by the wineserver, which answers its system
  calls; the server is persistent and serves this session only, so its CPU during the run is
  the run's. Wine's other helper processes (services, explorer, winedevice) are not counted.
  A native peer has no wineserver, so its part is 0;
- peak: the largest resident size of any one process of the tree (ru_maxrss), in MB;
  the wineserver's memory is not counted.

Prints min / median / max of each, and the ratios of the medians against our side. Span
measures a stretch of a process in the same way, and figure_table sets out figures that a
program measures in itself, side by side.
"""
import os
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

_TICK = os.sysconf("SC_CLK_TCK")


def wineserver_pid():
    """The pid of the wineserver of $WINEPREFIX, or None. The server works in a folder named
    after the prefix's device and inode, and that folder is its current directory."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(prefix):
        return None
    st = os.stat(prefix)
    suffix = "/server-%x-%x" % (st.st_dev, st.st_ino)
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/cwd").endswith(suffix):
                    return int(entry)
            except OSError:
                pass
    return None


def _cpu_of(pid):
    if pid is None:
        return None
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / _TICK  # utime and stime


def _server_since(server, then):
    """CPU seconds the wineserver spent since it had `then`; 0 when it was not there at both
    ends."""
    now = _cpu_of(server)
    return now - then if now is not None and then is not None else 0.0


@dataclass
class Sample:
    wall: float
    cpu: float  # process tree + wineserver
    server: float  # the wineserver's part of cpu
    peak_mb: float


class Meter:
    """Measures one process: start it with command(argv), which runs it under GNU time (a
    process started straight from Python would carry Python's own resident size as its peak),
    right after making the meter, then call finish(process). A wineserver that was not running
    at the start (or ended before the end: it persists only a while after its last process)
    counts 0."""

    def __init__(self):
        handle, self._report = tempfile.mkstemp(prefix="timing-")
        os.close(handle)
        self._server = wineserver_pid()
        self._server_cpu = _cpu_of(self._server)
        self._start = time.perf_counter()

    def command(self, argv):
        return ["/usr/bin/time", "-f", "%U %S %M", "-o", self._report, *argv]

    def finish(self, process, codes=(0,)):
        """The sample; an exit code outside `codes` is a failure, not a sample."""
        code = process.wait()
        end = time.perf_counter()
        server = _server_since(self._server, self._server_cpu)
        with open(self._report) as f:
            report = f.read().split("\n")
        os.unlink(self._report)
        if code not in codes:
            raise RuntimeError(f"{process.args} ended with {code}")
        user, system, peak_kb = report[-2].split()
        return Sample(end - self._start, float(user) + float(system) + server, server, int(peak_kb) / 1024)


def run_process(argv, cwd=None, output=None, codes=(0,)):
    """Runs argv once and measures it; its output is discarded, or appended to the list `output`
    as one text (read while it runs, so a full pipe never holds it up). It must end with one of
    `codes`."""
    meter = Meter()
    process = subprocess.Popen(meter.command(argv), cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL if output is None else subprocess.PIPE)
    if output is not None:
        output.append(process.communicate()[0].decode("latin-1"))
    return meter.finish(process, codes)


def _tree_cpu(root):
    """CPU seconds of a running process and of its descendants, with the children each has
    already waited for."""
    parents, cpu = {}, {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            parents[int(entry)] = int(fields[1])
            cpu[int(entry)] = sum(int(v) for v in fields[11:15]) / _TICK  # utime, stime, cutime, cstime
    tree, grew = {root}, True
    while grew:
        grown = {pid for pid, parent in parents.items() if parent in tree} - tree
        tree |= grown
        grew = bool(grown)
    return sum(cpu.get(pid, 0.0) for pid in tree)


class Span:
    """Measures a stretch of a process that runs on before and after it (a user's clicks
    before, closing after): wall and CPU from the span's making to finish(), of the process tree
    under `pid` and of the wineserver, as Meter counts them; the peak is the caller's (a resident
    size has no stretch)."""

    def __init__(self, pid):
        self._pid = pid
        self._server = wineserver_pid()
        self._server_cpu = _cpu_of(self._server)
        self._cpu = _tree_cpu(pid)
        self._start = time.perf_counter()

    def finish(self):
        """(wall, cpu, server) seconds since the span began."""
        wall = time.perf_counter() - self._start
        server = _server_since(self._server, self._server_cpu)
        return wall, _tree_cpu(self._pid) - self._cpu + server, server


@dataclass
class Side:
    name: str
    argv: list = None  # the command, run as a whole process
    run: object = None  # or a callable returning a Sample
    before: object = None  # untimed, before every run (a clean target folder, a sync)
    after: object = None  # untimed, after every run (checks the result)
    cwd: str = None
    samples: list = field(default_factory=list)


def compare(sides, runs, ours=None, notes=()):
    """Runs the sides in turns, prints the table and the ratios, returns {name: [Sample]}."""
    for turn in range(runs):
        for k in range(len(sides)):
            side = sides[(turn + k) % len(sides)]
            if side.before:
                side.before()
            sample = side.run() if side.run else run_process(side.argv, cwd=side.cwd)
            if side.after:
                side.after()
            side.samples.append(sample)
    print(table(sides, ours, notes), flush=True)
    return {side.name: side.samples for side in sides}


def winpath(path):
    """The name Wine gives a host path (drive Z: is the host's root)."""
    return "Z:" + str(path).replace("/", "\\")


def _spread(values, digits):
    return " / ".join(f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values)))


def table(sides, ours=None, notes=()):
    width = max(len(side.name) for side in sides)
    lines = [f"{'':{width}}  runs  wall s (min / median / max)   cpu s (min / median / max)   of it wineserver   peak MB",]
    for side in sides:
        s = side.samples
        lines.append(f"{side.name:{width}}  {len(s):4}  {_spread([x.wall for x in s], 3):28}  "
                     f"{_spread([x.cpu for x in s], 3):27}  {statistics.median([x.server for x in s]):16.3f}  "
                     f"{max(x.peak_mb for x in s):7.1f}")
    mine = next((side for side in sides if side.name == ours), None)
    if mine:
        wall = statistics.median([x.wall for x in mine.samples])
        cpu = statistics.median([x.cpu for x in mine.samples])
        for side in sides:
            if side is not mine:
                lines.append(f"ratio {side.name} / {mine.name} (medians; above 1: ours is faster): wall "
                             f"{statistics.median([x.wall for x in side.samples]) / wall:.2f}, cpu "
                             f"{statistics.median([x.cpu for x in side.samples]) / max(cpu, 1e-9):.2f}")
    lines.extend(notes)
    return "\n".join(lines)


def figure_table(figures, sides, ratios):
    """The table of figures a program measures in itself (ns per call, ms per report): for
    every figure, min / median / max of each side's runs (a dash where a side has none) and the
    ratios of the medians asked for, as (side, against) pairs. figures: {figure: {side: [values]}}."""
    width = max(len(f) for f in figures)
    lines = [f"{'':{width}}  " + "   ".join(f"{side} (min / median / max)" for side in sides)]
    for figure, by_side in figures.items():
        cells = [f"{_spread(by_side[side], 2) if by_side.get(side) else '-':>{len(side) + 21}}" for side in sides]
        shown = [f"{a} / {b} {statistics.median(by_side[a]) / max(statistics.median(by_side[b]), 1e-12):.2f}"
                 for a, b in ratios if by_side.get(a) and by_side.get(b)]
        lines.append(f"{figure:{width}}  " + "   ".join(cells) +
                     (f"   ratio of the medians: {', '.join(shown)}" if shown else ""))
    return "\n".join(lines)
