"""The list benchmark, run by run_list_bench:

  list_bench.py BUILD_DIR [RUNS]

Lists of 3,000 and 100,000 lines (about 150 bytes a line, as a real list's lines ending with
their short names) fetched from the loopback update host and shown. The main figure is how long
the program's window took, at worst, to answer a message sent to it from outside while the list
came (a user's click or a repaint waits that long). Then the same fetch and fill timed on both
sides, whole processes in turns (timing.py): the program, from its start to its list drawn
(window up, HEAD and GET of the list, the two seconds it lets a fetched list settle, reading,
filling); and list_fill_peer, a bare Win32 program that shows a window, fetches the same list
with the same HTTP client (HEAD, GET into a file), waits the same two seconds, reads it and fills
an owner-drawn list box of the same kind with redraw off, and ends once it is drawn. The
program's own start (its form, the crash facility, the libraries it writes at activation) is
what the peer does not do. The program's wall time ends when its list is drawn (it then waits
to be closed). Each side's rows are counted."""
import dataclasses
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "lib"))
import e2e  # noqa: E402
from timing import Meter, Side, compare, winpath  # noqa: E402
from update_site import UpdateSite, list_line  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
SIZES = (3000, 100000)


def put_list(site, count):
    rows = [list_line(f"{site.name}/arquivos/modulo{n:06}.zip", f"Modulo {n:06}.exe").rstrip() for n in range(count)]
    site.put("quintara.txt", ("\r\n".join(["Lista de arquivos", "=" * 40, ""] + rows) + "\r\n").encode("cp1252"))


def by_program(session, site, count, answers):
    exe = session.program_copy("RIDARORUVIZ.EXE", "list-bench")
    meter = Meter()
    started = time.perf_counter()
    process = session.start(exe, hosts=site.hosts(), launcher=meter.command)
    # Waits for the window, then watches it until "Atualizando lista de arquivos..." goes.
    longest, watched = session.driver("answers", FORM, "120000", "name=Panel3", timeout_ms=150000)[0].split()
    answers.append(int(longest))
    assert session.driver("count", FORM, "name=CheckListBox1") == [str(count)]
    shown = time.perf_counter() - started
    session.driver("click", FORM, "name=SpeedButton3")
    return dataclasses.replace(meter.finish(process), wall=shown)


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    e2e.use_own_prefix(build)
    e2e.prepare_prefix()
    session = e2e.Session(build)
    site = UpdateSite(session, "list-bench-site")
    try:
        for count in SIZES:
            put_list(site, count)
            list_file = site.root / "quintara.txt"
            print(f"{count:,} lines, {list_file.stat().st_size / 2**20:.1f} MiB")
            answers = []
            url = f"http://{site.address}/quintara.txt"
            peer = [str(build / "tests" / "bench" / "list_fill_peer.exe"), url]
            peer_file = session.work / "list-bench-peer.txt"
            rows = session.run(peer[0], [url, winpath(peer_file)])[1]
            print(f"rows shown: ours {count:,} (checked in every run), bare list box {int(rows[0]):,}")
            compare(
                [Side("ours", run=lambda: by_program(session, site, count, answers)),
                 Side("bare list box", ["wine", *peer, winpath(peer_file)])],
                runs, ours="ours",
                notes=["both: window up, the list fetched (HEAD, GET) from the loopback host, 2 s of settling, "
                       "read, filled and drawn"])
            print(f"main figure, ours: longest wait for the window's answer min {min(answers)} / median "
                  f"{statistics.median(answers):.0f} / max {max(answers)} ms; the bare list box pumps no "
                  f"messages while it fills", flush=True)
    finally:
        session.stop()
        site.stop()


if __name__ == "__main__":
    main()
