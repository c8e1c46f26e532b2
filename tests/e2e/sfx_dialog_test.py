"""The self-extractor's dialog and the file list its options ask for: soAskFiles lists the
archive's entries to choose from, soInitiallyHideFiles keeps that list behind a button until
asked for, soForceHideFiles never shows it; only the chosen files are written."""
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
DIALOG = "class=#32770;caption=Quintara"
FILES, SHOW_FILES = "id=110", "id=109"
ASK_FILES, NO_SUCCESS_MSG, INITIALLY_HIDE, FORCE_HIDE = 0x0002, 0x0010, 0x0040, 0x0080
ENTRIES = {"leia-me.txt": b"Quintara\r\n" * 300, "dados.bin": bytes(range(256)) * 40,
           "sub/relatorio.txt": "Relatório\n".encode("utf-8") * 50}

# options; the list shown at first; the button that shows it; the entries left out.
CASES = [
    ("ask", ASK_FILES, True, False, ["dados.bin"]),
    ("ask-hidden", ASK_FILES | INITIALLY_HIDE, False, True, ["leia-me.txt"]),
    ("ask-forced-hidden", ASK_FILES | FORCE_HIDE, False, False, []),
    ("no-list", 0, False, False, []),
]


def drive_c():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"


def make_sfx(session, work, name, options):
    archive = work / "dados.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in ENTRIES.items():
            z.writestr(entry, data)
    exe = work / f"{name}.exe"
    subprocess.run([sys.executable, str(HERE.parent / "sfx" / "make_sfx.py"), str(session.bin / "ZKSFX191.bin"),
                    str(archive), str(exe), "--options", hex(options | NO_SUCCESS_MSG), "--overwrite", "0",
                    "--text", "1=Quintara", "--text", rf"2=C:\SfxDialog\{name}"], check=True)
    return exe


def test_file_list_follows_the_options(session):
    work = drive_c() / "SfxDialog"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        for name, options, listed, button, left_out in CASES:
            process = session.start(make_sfx(session, work, name, options))
            session.driver("wait", DIALOG, timeout_ms=30000)
            assert session.driver("visible", DIALOG, FILES) == ["1" if listed else "0"], name
            assert session.driver("visible", DIALOG, SHOW_FILES) == ["1" if button else "0"], name
            if button:
                session.driver("click", DIALOG, SHOW_FILES)
                assert session.driver("visible", DIALOG, FILES) == ["1"], name
                assert session.driver("visible", DIALOG, SHOW_FILES) == ["0"], name
            if listed or button:
                # Every entry, in the archive's order, chosen at first.
                assert session.driver("items", DIALOG, FILES) == [f"1\t{e}" for e in ENTRIES], name
                for entry in left_out:
                    session.driver("check", DIALOG, FILES, str(list(ENTRIES).index(entry)), "0")
            session.screenshot(f"sfx-dialog-{name}", DIALOG)
            session.driver("press", DIALOG, "1")
            assert session.wait_exit(process, timeout=30) == 0, name
            out = work / name
            written = sorted(str(p.relative_to(out)).replace("\\", "/") for p in out.rglob("*") if p.is_file())
            assert written == sorted(set(ENTRIES) - set(left_out)), (name, written)
            for entry in written:
                assert (out / entry).read_bytes() == ENTRIES[entry], (name, entry)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests("e2e_sfx_dialog", [test_file_list_follows_the_options])
