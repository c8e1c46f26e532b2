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
WARNING_BOX = "class=#32770;caption=Aviso"


def drive_c():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"


def message(session, shot=None):
    text = session.driver("text", MESSAGE_BOX)[0]
    if shot:
        session.screenshot(shot, MESSAGE_BOX)
    session.driver("press", MESSAGE_BOX, "1")
    session.driver("gone", MESSAGE_BOX, "5000")
    return text


OPEN = "class=#32770;caption=Open"
BROWSE = "class=#32770;caption=Browse for Folder"
FILE_NAME, FILE_TYPE = "id=1148", "id=1136"


def fields(session):
    return [session.driver("text", FORM, f"name=Edit{i}")[0] for i in (1, 2, 3)]


def pick_file(session, typed, shot=None, listed=None):
    """Picks a file with the file picker (SpeedButton7), as a user types it into the dialog; with
    listed, first opens the file's folder in the dialog and returns what it lists there and the
    file type it shows. None as typed cancels the dialog."""
    session.driver("click", FORM, "name=SpeedButton7")
    session.driver("wait", OPEN)
    seen = None
    if listed:
        session.driver("settext", OPEN, FILE_NAME, listed)
        session.driver("press", OPEN, "1")
        deadline = time.monotonic() + 10
        while not session.driver("rows", OPEN, "class=SysListView32"):
            assert time.monotonic() < deadline, "the folder never showed"
            time.sleep(0.2)
        seen = ([row.split("\t")[0] for row in session.driver("rows", OPEN, "class=SysListView32")],
                session.driver("text", OPEN, FILE_TYPE)[0])
        if shot:
            session.screenshot(shot, OPEN)
    if typed is None:
        session.driver("press", OPEN, "2")
    else:
        session.driver("settext", OPEN, FILE_NAME, typed)
        session.driver("press", OPEN, "1")
    session.driver("gone", OPEN)
    return seen


def tree_selection(session):
    return session.driver("treeselected", BROWSE, "class=SysTreeView32", check=False)[1]


def pick_folder(session, top, inner, shot=None):
    """Picks C:\\top\\inner with the folder picker (SpeedButton8) as a user does by keyboard: the
    browser shows the folders of C:\\; typing top's first letter goes to top, Right opens it and
    Right again goes to its first folder (inner must be that one)."""
    session.driver("click", FORM, "name=SpeedButton8")
    session.driver("wait", BROWSE)
    session.driver("char", BROWSE, "class=SysTreeView32", str(ord(top[0].lower())))
    wait_for(lambda: tree_selection(session) == [top], f"{top} was not chosen", settle=0)
    for _ in range(2):
        session.driver("key", BROWSE, "class=SysTreeView32", "39")
        time.sleep(0.3)
    wait_for(lambda: tree_selection(session) == [inner], f"{inner} was not chosen", settle=0)
    if shot:
        session.screenshot(shot, BROWSE)
    session.driver("press", BROWSE, "1")
    session.driver("gone", BROWSE)


def start(session, name=None):
    """Presses "Iniciar", after typing the archive name when one is given (the one field a user
    types into)."""
    if name is not None:
        session.driver("settext", FORM, "name=Edit2", name)
    session.driver("click", FORM, "name=SpeedButton6")


def wait_for(predicate, what, settle=1):
    deadline = time.monotonic() + 20
    while not predicate():
        assert time.monotonic() < deadline, what
        time.sleep(0.2)
    time.sleep(settle)


def test_compress_and_extract(session):
    """The file and folder fields are filled only by the pickers, as a user fills them."""
    work = drive_c() / "ZipTool"
    shutil.rmtree(work, ignore_errors=True)
    (work / "saida").mkdir(parents=True)
    (work / "relatorio.txt").write_bytes(b"relatorio do mes\r\n" * 100)
    (work / "apagado.txt").write_bytes(b"some antes de compactar")
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [])
        exe = session.program_copy("VOZEVU.EXE", "ziptool")
        process = session.start(exe, hosts=site.hosts())
        session.driver("wait", FORM, timeout_ms=30000)
        assert session.driver("visible", FORM, "name=PanelTEVZip") == ["1"]
        time.sleep(2.5)  # the list fetch of the activation settles
        session.driver("click", FORM, "name=rdb_Compact")
        # Compressing offers every file; a cancelled picker empties the fields.
        seen = pick_file(session, None, "zip-tool-pick-any", listed=r"C:\ZipTool")
        assert seen == (["saida", "apagado.txt", "relatorio.txt"], ""), seen
        assert fields(session) == ["", "", ""]
        # The picked file fills its path, its name without the extension and its folder.
        pick_file(session, r"C:\ZipTool\relatorio.txt")
        assert fields(session) == [r"C:\ZipTool\relatorio.txt", "relatorio", r"C:\ZipTool"]
        # An archive name with its extension is refused, quoting the extension.
        start(session, "relatorio.zip")
        assert message(session, "zip-tool-extension") == 'Informe o nome do arquivo sem a extensão ".zip" por favor!'
        assert not (work / "relatorio.zip").exists()
        # A file that went away after it was picked; a folder that went away after it was picked.
        pick_file(session, r"C:\ZipTool\apagado.txt")
        (work / "apagado.txt").unlink()
        start(session)
        assert message(session) == r'(2) - Arquivo não encontrado "C:\ZipTool\apagado.txt"!'
        pick_file(session, r"C:\ZipTool\relatorio.txt")
        pick_folder(session, "ZipTool", "saida")
        assert fields(session)[2] == r"C:\ZipTool\saida"
        (work / "saida").rmdir()
        start(session, "copia")
        assert message(session) == "Diretório inválido!"
        (work / "saida").mkdir()
        # A good compress: the archive gets ".zip" in the chosen folder.
        start(session, "copia")
        wait_for(lambda: (work / "saida" / "copia.zip").exists(), "no archive")
        with zipfile.ZipFile(work / "saida" / "copia.zip") as archive:
            assert archive.testzip() is None
            assert [archive.read(n) for n in archive.namelist()] == [b"relatorio do mes\r\n" * 100]
        session.screenshot("zip-tool-compressed", FORM)
        shutil.move(work / "saida" / "copia.zip", work / "copia.zip")
        # Extracting offers zip archives (and folders) only.
        session.driver("click", FORM, "name=rdb_Descompact")
        assert fields(session) == ["", "", ""]
        seen = pick_file(session, "copia.zip", "zip-tool-pick-zip", listed=r"C:\ZipTool")
        assert seen == (["saida", "copia.zip"], "Todos os arquivos zip"), seen
        assert fields(session) == [r"C:\ZipTool\copia.zip", "copia", r"C:\ZipTool"]
        pick_folder(session, "ZipTool", "saida", "zip-tool-pick-folder")
        assert fields(session)[2] == r"C:\ZipTool\saida"
        (work / "saida").rmdir()
        start(session)
        assert message(session) == "Pasta inválida!"
        (work / "saida").mkdir()
        start(session)
        wait_for(lambda: list((work / "saida").rglob("relatorio.txt")), "nothing extracted")
        [extracted] = list((work / "saida").rglob("relatorio.txt"))
        assert extracted.read_bytes() == b"relatorio do mes\r\n" * 100
        assert (work / "copia.zip").exists()
        # Extracting again over it: the file there is kept as the user left it, and named.
        extracted.write_bytes(b"mudado depois")
        start(session)
        text = "\n".join(session.driver("text", WARNING_BOX))
        session.screenshot("zip-tool-kept", WARNING_BOX)
        session.driver("press", WARNING_BOX, "1")
        session.driver("gone", WARNING_BOX, "5000")
        kept = str(extracted.relative_to(work / "saida")).replace("/", "\\")
        assert text == ("Erro ao tentar descompctar o arquivo!\n\nNada foi descompactado: estes arquivos já existem em "
                        f'"C:\\ZipTool\\saida\\" e foram mantidos:\n{kept}'), text
        assert extracted.read_bytes() == b"mudado depois"
        assert (work / "copia.zip").exists()
        session.driver("close", FORM)
        assert session.wait_exit(process) == 0
    finally:
        site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    e2e.run_tests("e2e_zip_tool", [test_compress_and_extract])
