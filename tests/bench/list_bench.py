"""The list benchmark, run by run_list_bench:

  list_bench.py BUILD_DIR [TURNS]

Lists of 3,000 and 100,000 lines (about 150 bytes a line, as a real list's lines ending with
their short names) shown by the program, from its start to the list drawn: fetched from the
loopback update host, the two seconds the program lets a fetched list settle, loaded and
filled. The peer is list_fill_peer, a bare Win32 program that only reads the same file from
disk and fills an owner-drawn list box of the same kind with redraw off. Whole process against
whole process, in turns; prints min/median/max of the wall time, the CPU time (user + system)
and the peak memory (largest resident set) of each, and the longest time the program's window
took to answer a message sent to it from outside while the list came."""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "lib"))
import e2e  # noqa: E402
from update_site import UpdateSite, list_line  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
SIZES = (3000, 100000)


def put_list(site, count):
    rows = [list_line(f"{site.name}/arquivos/modulo{n:06}.zip", f"Modulo {n:06}.exe").rstrip() for n in range(count)]
    site.put("quintara.txt", ("\r\n".join(["Lista de arquivos", "=" * 40, ""] + rows) + "\r\n").encode("cp1252"))


def usage_of(process):
    """Waits for the process; its CPU seconds and peak memory in MB (Wine runs the program in
    the process it was started as)."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def by_program(session, site, count):
    exe = session.program_copy("RIDARORUVIZ.EXE", "list-bench")
    started = time.perf_counter()
    process = session.start(exe, hosts=site.hosts())
    # Waits for the window, then watches it until "Atualizando lista de arquivos..." goes.
    longest = int(session.driver("answers", FORM, "120000", "name=Panel3", timeout_ms=150000)[0].split()[0])
    seconds = time.perf_counter() - started
    assert session.driver("count", FORM, "name=CheckListBox1") == [str(count)]
    session.driver("click", FORM, "name=SpeedButton3")
    cpu, peak = usage_of(process)
    assert process.returncode == 0
    return seconds, cpu, peak, longest


def by_peer(build, list_file, count):
    with tempfile.TemporaryFile() as out:
        started = time.perf_counter()
        process = subprocess.Popen(["wine", str(build / "tests" / "bench" / "list_fill_peer.exe"), "Z:" + str(list_file).replace("/", "\\")],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        cpu, peak = usage_of(process)
        seconds = time.perf_counter() - started
        out.seek(0)
        assert out.read().split() == [str(count).encode()], "the peer did not fill the list"
    return seconds, cpu, peak


def spread(values, unit, digits):
    return (f"min {min(values):.{digits}f} / median {statistics.median(values):.{digits}f} / "
            f"max {max(values):.{digits}f} {unit}")


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    e2e.use_own_prefix(build)
    e2e.prepare_prefix()
    session = e2e.Session(build)
    site = UpdateSite(session, "list-bench-site")
    try:
        for count in SIZES:
            put_list(site, count)
            list_file = site.root / "quintara.txt"
            print(f"{count:,} lines, {list_file.stat().st_size / 2**20:.1f} MiB")
            ours, peer = [], []
            for turn in range(turns):
                ours.append(by_program(session, site, count))
                peer.append(by_peer(build, list_file, count))
                print(f"  turn {turn + 1}: ours {ours[-1][0]:.2f} s ({ours[-1][2]:.0f} MB), "
                      f"peer {peer[-1][0]:.2f} s ({peer[-1][2]:.0f} MB)", flush=True)
            print(f"  ours, start to list drawn (2 s of it the list's settling wait): {spread([o[0] for o in ours], 's', 2)}")
            print(f"       CPU {spread([o[1] for o in ours], 's', 2)}; peak memory {spread([o[2] for o in ours], 'MB', 0)}")
            print(f"       longest wait for the window's answer {spread([o[3] for o in ours], 'ms', 0)}")
            print(f"  peer, start to list drawn: {spread([p[0] for p in peer], 's', 2)}")
            print(f"       CPU {spread([p[1] for p in peer], 's', 2)}; peak memory {spread([p[2] for p in peer], 'MB', 0)}")
            print(f"  medians, ours less the settling wait / peer: time "
                  f"{(statistics.median(o[0] for o in ours) - 2) / statistics.median(p[0] for p in peer):.2f}, "
                  f"peak memory {statistics.median(o[2] for o in ours) / statistics.median(p[2] for p in peer):.2f}")
    finally:
        session.stop()
        site.stop()


if __name__ == "__main__":
    main()
