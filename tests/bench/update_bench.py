"""The update benchmark, run by run_update_bench:

  update_bench.py BUILD_DIR [TURNS]

Ten items of 20 MiB each (half random, half text, like a program with its resources) are
updated from the loopback update host: by the real program, driven like the end-to-end tests
("Atualizar", Produção, every item checked, "Baixar" until "Fim do procedimento!"), and by
update_by_script (curl, unzip and zip) on the same files from the same host. The two take
turns (timing.py); each turn starts from the same installed copies and its result is checked.
Both sides are timed over the same work, the update of the ten items: the script whole (it does
nothing else), the program from pressing "Baixar" to "Fim do procedimento!" (its start, the list
and the clicks before are a user's, not the update's). Over that stretch, the program's CPU is
that of its process tree and of its prefix's wineserver (a Span), as the script's is that of its
tree; the driver that presses "Baixar" and watches for the closing message starts inside it, and
the server's answers to its polling count against the program. The peak memory is the largest of
the whole program run, which the update's part holds (the list before it is small)."""
import os
import pathlib
import random
import shutil
import sys
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "lib"))
import e2e  # noqa: E402
from timing import Meter, Sample, Side, Span, compare  # noqa: E402
from update_site import UpdateSite  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
ITEMS = [f"Modulo{n:02}.exe" for n in range(1, 11)]
SIZE = 20 * 1024 * 1024


def content(seed):
    rng = random.Random(seed)
    words = [("palavra%d " % n).encode() for n in range(3000)]
    text = b"".join(rng.choice(words) for _ in range(200000))
    parts, size = [], 0
    while size < SIZE:
        length = min(rng.randint(16, 256) * 1024, SIZE - size)
        if rng.random() < 0.5:
            parts.append(rng.randbytes(length))
        else:
            start = rng.randrange(len(text) - length)
            parts.append(text[start:start + length])
        size += length
    return b"".join(parts)


def install(folder, old):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in old.items():
        (folder / name).write_bytes(data)


def check(folder, old, new):
    for name in ITEMS:
        assert (folder / name).read_bytes() == new[name], f"{folder / name} is not the new copy"
    archives = list((folder / "Backup_Arquivos").glob("*.zip"))
    assert len(archives) == len(ITEMS), archives
    for archive in archives:
        with zipfile.ZipFile(archive) as backup:
            [entry] = backup.namelist()
            assert backup.read(entry) == old[pathlib.PurePosixPath(entry).name], archive
    assert not list((folder / "Baixados").glob("*")), "downloads left behind"


def by_program(session, site, product, old, new):
    install(product, old)
    exe = session.program_copy("RIDARORUVIZ.EXE", "bench")
    meter = Meter()
    process = session.start(exe, hosts=site.hosts(), launcher=meter.command)
    session.driver("wait", FORM, timeout_ms=30000)
    session.wait_list()
    session.driver("click", FORM, "name=rbAtualizacao")
    session.driver("click", FORM, "caption=Produção")
    session.driver("click", FORM, "name=CheckBox1")
    checked = [line.split("\t")[0] for line in session.driver("items", FORM, "name=CheckListBox1")]
    assert checked == ["1"] * len(ITEMS), checked
    # The span runs from before the driver that presses "Baixar" starts to the moment the
    # closing message is found, so the driver's own start counts against the program.
    span = Span(process.pid)
    session.driver("click", FORM, "name=SpeedButton5")
    # Any dialog ends the wait: one that is not the program's message box fails the run with a
    # picture of it, rather than waiting out the time-out.
    caption = (session.driver("wait", "class=#32770", "600000", timeout_ms=600000) or [""])[0]
    wall, cpu, server = span.finish()
    if caption != "DownloadTEV":
        raise RuntimeError(f"a dialog \"{caption}\" came instead of the closing message; screen: "
                           f"{session.screenshot('update-bench-dialog')}")
    text = session.driver("text", f"class=#32770;caption={caption}")
    assert text == ["Fim do procedimento!"], text
    session.driver("press", f"class=#32770;caption={caption}", "1")
    session.driver("click", FORM, "name=SpeedButton3")
    whole = meter.finish(process)
    check(product, old, new)
    return Sample(wall, cpu, server, whole.peak_mb)


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    turns = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    e2e.use_own_prefix(build)
    e2e.prepare_prefix()
    session = e2e.Session(build)
    site = UpdateSite(session, "bench-site")
    try:
        old = {name: content(n) for n, name in enumerate(ITEMS)}
        new = {name: content(100 + n) for n, name in enumerate(ITEMS)}
        (site.root / "arquivos").mkdir(exist_ok=True)
        for name in ITEMS:
            with zipfile.ZipFile(site.root / "arquivos" / f"{name[:-4]}.zip", "w", zipfile.ZIP_DEFLATED) as archive:
                archive.writestr(name, new[name])
        site.put_list("quintara.txt", [(f"{site.name}/arquivos/{name[:-4]}.zip", name) for name in ITEMS])
        total = sum(os.path.getsize(p) for p in (site.root / "arquivos").glob("*.zip"))
        print(f"{len(ITEMS)} items of {SIZE // 2**20} MiB, {total / 2**20:.0f} MiB of archives on the host")
        product = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "Quintara"
        by_hand = session.work / "bench-script" / "Quintara"
        compare([Side("ours", run=lambda: by_program(session, site, product, old, new)),
                 Side("script (curl + unzip + zip -9)",
                      [str(HERE / "update_by_script"), f"http://{site.address}/arquivos", str(by_hand), *ITEMS],
                      before=lambda: install(by_hand, old), after=lambda: check(by_hand, old, new))],
                turns, ours="ours",
                notes=["ours: from the \"Baixar\" click to the closing message; the script: whole.",
                       "ours extracts and backs up on 4 worker threads; the script's unzip and zip run on one."])
        shutil.rmtree(product, ignore_errors=True)
        shutil.rmtree(by_hand.parent, ignore_errors=True)
    finally:
        session.stop()
        site.stop()


if __name__ == "__main__":
    main()
