"""The zip tool (the program named VOZEVU.EXE): compress a file into an archive and extract an
archive into a folder from its page, with the messages a user gets for bad fields."""
import os
import pathlib
import shutil
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from update_site import UpdateSite  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
MESSAGE_BOX = "class=#32770;caption=DownloadTEV"


def drive_c():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"


def message(session, shot=None):
    text = session.driver("text", MESSAGE_BOX)[0]
    if shot:
        session.screenshot(shot, MESSAGE_BOX)
    session.driver("press", MESSAGE_BOX, "1")
    session.driver("gone", MESSAGE_BOX, "5000")
    return text


def fill(session, radio, source, name, target):
    session.driver("click", FORM, f"name={radio}")
    session.driver("settext", FORM, "name=Edit1", source)
    session.driver("settext", FORM, "name=Edit2", name)
    session.driver("settext", FORM, "name=Edit3", target)
    session.driver("click", FORM, "name=SpeedButton6")


def test_compress_and_extract(session):
    work = drive_c() / "ZipTool"
    shutil.rmtree(work, ignore_errors=True)
    (work / "saida").mkdir(parents=True)
    (work / "relatorio.txt").write_bytes(b"relatorio do mes\r\n" * 100)
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [])
        exe = session.program_copy("VOZEVU.EXE", "ziptool")
        process = session.start(exe, hosts=site.hosts())
        session.driver("wait", FORM, timeout_ms=30000)
        assert session.driver("visible", FORM, "name=PanelTEVZip") == ["1"]
        time.sleep(2.5)  # the list fetch of the activation settles
        # An archive name with its extension is refused, quoting the extension.
        fill(session, "rdb_Compact", r"C:\ZipTool\relatorio.txt", "relatorio.zip", r"C:\ZipTool")
        assert message(session, "zip-tool-extension") == 'Informe o nome do arquivo sem a extensão ".zip" por favor!'
        assert not (work / "relatorio.zip").exists()
        fill(session, "rdb_Compact", r"C:\ZipTool\nao-existe.txt", "x", r"C:\ZipTool")
        assert message(session) == r'(2) - Arquivo não encontrado "C:\ZipTool\nao-existe.txt"!'
        fill(session, "rdb_Compact", r"C:\ZipTool\relatorio.txt", "copia", "")
        assert message(session) == "Diretório inválido!"
        # A good compress: the archive gets ".zip" in the chosen folder.
        fill(session, "rdb_Compact", r"C:\ZipTool\relatorio.txt", "copia", r"C:\ZipTool")
        deadline = time.monotonic() + 20
        while not (work / "copia.zip").exists():
            assert time.monotonic() < deadline, "no archive"
            time.sleep(0.2)
        time.sleep(1)
        with zipfile.ZipFile(work / "copia.zip") as archive:
            assert archive.testzip() is None
            assert [archive.read(n) for n in archive.namelist()] == [b"relatorio do mes\r\n" * 100]
        session.screenshot("zip-tool-compressed", FORM)
        # Extract: an empty destination is refused, a good one receives the file; the archive stays.
        fill(session, "rdb_Descompact", r"C:\ZipTool\copia.zip", "", "")
        assert message(session) == "Pasta inválida!"
        fill(session, "rdb_Descompact", r"C:\ZipTool\copia.zip", "", r"C:\ZipTool\saida")
        deadline = time.monotonic() + 20
        while not list((work / "saida").rglob("relatorio.txt")):
            assert time.monotonic() < deadline, "nothing extracted"
            time.sleep(0.2)
        time.sleep(1)
        [extracted] = list((work / "saida").rglob("relatorio.txt"))
        assert extracted.read_bytes() == b"relatorio do mes\r\n" * 100
        assert (work / "copia.zip").exists()
        session.driver("close", FORM)
        assert session.wait_exit(process) == 0
    finally:
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests("e2e_zip_tool", [test_compress_and_extract])
