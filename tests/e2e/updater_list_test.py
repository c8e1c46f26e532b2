"""The updater's page against a loopback update host: the list fetched at activation fills
the check list, search and select-all work on it, and the operation and folder choices
answer as a user expects."""
import os
import pathlib
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from update_site import UpdateSite  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
MESSAGE_BOX = "class=#32770;caption=DownloadTEV"
LIST = "name=CheckListBox1"
LIBRARIES = ["ZipEng190.DLL", "midas.DLL", "gds32.DLL", "fbclient.DLL", "dbexpint.DLL"]

GENERAL = [
    # URL column, display name
    ("{host}/arquivos/Quintara.zip", "Quintara.exe"),
    ("{host}/arquivos/Relatorios.zip", "Relatórios (DIR)"),
    ("{host}/arquivos/Homologacao.zip", "Homologação e Produção.zip"),
    ("{host}/arquivos/relatorio-velho.zip", "relatorio velho.txt"),
    ("{host}/arquivos/Quintara2.zip", "Quintara2.exe"),
]
CLIENT = [
    ("{host}/download/Cliente/CLI01/marco-2024.pdf", "Cliente MARCO-2024.PDF"),
    ("{host}/download/Cliente/CLI01/janeiro-2024.pdf", "janeiro-2024.pdf"),
    ("{host}/download/Cliente/CLI01/abril-2024.xml", "nota abril-2024.xml"),
    ("{host}/download/Cliente/CLI01/maio-2024.txt", "leia maio-2024.txt"),
]


def quintara_folder():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "Quintara"


def start(session, site, rows=None, client=None, list_path="quintara.txt", folder="updater"):
    if rows is not None:
        site.put_list(list_path, [(url.format(host=site.name), name) for url, name in rows])
    exe = session.program_copy("RIDARORUVIZ.EXE", folder)
    args = ["um", "dois", client] if client else []
    process = session.start(exe, args, hosts=site.hosts())
    session.driver("wait", FORM, timeout_ms=30000)
    return exe, process


def items(session):
    return [tuple(line.split("\t", 1)) for line in session.driver("items", FORM, LIST)]


def names(session):
    return [text.rstrip() for _, text in items(session)]


def shot(session, name):
    """A screenshot of the message box that just opened."""
    session.screenshot(name, MESSAGE_BOX)


def no_message_box(session, ms=1500):
    return session.driver("wait", MESSAGE_BOX, str(ms), check=False)[0] == 1


def quit_program(session, process):
    session.driver("click", FORM, "name=SpeedButton3")
    assert session.wait_exit(process) == 0


def test_general_list_fills_the_check_list(session):
    site = UpdateSite(session)
    try:
        exe, process = start(session, site, GENERAL)
        session.wait_list(timeout=20)
        assert names(session) == [name for _, name in GENERAL]
        # Blanks of the fixed-width name are kept in the item.
        assert all(len(text) == 173 and checked == "0" for checked, text in items(session))
        assert no_message_box(session)
        # Activation wrote the libraries beside the program and took the program's folder.
        for library in LIBRARIES:
            assert (exe.parent / library).is_file(), library
        if not quintara_folder().exists():
            assert session.driver("text", FORM, "name=EditSalvarEm")[0].endswith("\\updater\\")
        # The fetched list file is deleted once read.
        assert not (exe.parent / "quintara.txt").exists()
        session.screenshot("updater-general-list")
        quit_program(session, process)
    finally:
        site.stop()


def test_client_list_fills_the_check_list_with_bank_slips(session):
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [(u.format(host=site.name), n) for u, n in GENERAL])
        _, process = start(session, site, CLIENT, client="CLI01", list_path="download/Cliente/CLI01/arquivocli.txt")
        session.wait_list(timeout=20)
        assert names(session) == ["Boleto Cliente MARCO-2024.PDF", "janeiro-2024.pdf", "Boleto nota abril-2024.xml",
                                  "leia maio-2024.txt"]
        session.screenshot("updater-client-list")
        quit_program(session, process)
    finally:
        site.stop()


def test_missing_client_list_shows_nothing(session):
    site = UpdateSite(session)
    try:
        site.put_list("quintara.txt", [(u.format(host=site.name), n) for u, n in GENERAL])
        _, process = start(session, site, client="CLI99")
        session.wait_list(timeout=20)
        assert names(session) == []
        assert no_message_box(session, 3000)
        quit_program(session, process)
    finally:
        site.stop()


def test_missing_general_list_is_told_once_and_leaves_the_list_empty(session):
    site = UpdateSite(session)
    try:
        _, process = start(session, site)
        assert session.driver("text", MESSAGE_BOX) == [f'(3) - Arquivo não encontrado "http://{site.name}/quintara.txt"!']
        shot(session, "updater-missing-list")
        session.driver("press", MESSAGE_BOX, "1")
        session.wait_list(timeout=20)
        assert names(session) == []
        # The activation that closing the box causes is served by the fetch under way.
        assert no_message_box(session, 4000)
        quit_program(session, process)
    finally:
        site.stop()


def test_search_and_select_all(session):
    site = UpdateSite(session)
    try:
        _, process = start(session, site, GENERAL)
        session.wait_list(timeout=20)
        assert session.driver("text", FORM, "name=Edit4") == ["Procurar"]
        session.driver("focus", FORM, "name=Edit4")
        assert session.driver("text", FORM, "name=Edit4") == [""]
        cases = [
            # search text, selected item: by start text, without case, from the second item on
            ("REL", 1),
            ("relatorio v", 3),
            ("homologação", 2),
            ("quin", 4),
            ("Quintara.", 0),
        ]
        for row, (text, selected) in enumerate(cases):
            session.driver("settext", FORM, "name=Edit4", text)
            assert session.driver("selected", FORM, LIST) == [str(selected)], f"row {row}"
        # Enter searches again through the hidden button.
        session.driver("check", FORM, LIST, "0", "0")
        session.driver("settext", FORM, "name=Edit4", "homo")
        session.driver("char", FORM, "name=Edit4", "13")
        assert session.driver("selected", FORM, LIST) == ["2"]
        assert len(names(session)) == len(GENERAL), "search does not filter"

        session.driver("click", FORM, "name=CheckBox1")
        assert [checked for checked, _ in items(session)] == ["1"] * len(GENERAL)
        session.screenshot("updater-all-checked")
        session.driver("click", FORM, "name=CheckBox1")
        assert [checked for checked, _ in items(session)] == ["0"] * len(GENERAL)
        quit_program(session, process)
    finally:
        site.stop()


def test_install_choice(session):
    quintara = quintara_folder()
    site = UpdateSite(session)
    try:
        cases = [
            # what C:\Quintara holds before, whether the install is taken
            (None, True),
            ("empty subfolders", True),
            ("a file", False),
        ]
        for row, (content, taken) in enumerate(cases):
            shutil.rmtree(quintara, ignore_errors=True)
            if content == "empty subfolders":
                (quintara / "Baixados" / "vazia").mkdir(parents=True)
            elif content == "a file":
                quintara.mkdir(parents=True)
                (quintara / "Quintara.exe").write_bytes(b"MZ")
            _, process = start(session, site, GENERAL, folder=f"install-{row}")
            session.wait_list(timeout=20)
            session.driver("click", FORM, "name=rbInstalacao")
            if taken:
                assert session.driver("text", FORM, "name=EditSalvarEm") == ["C:\\Quintara\\"], f"row {row}"
                assert [checked for checked, _ in items(session)] == ["1"] * len(GENERAL), f"row {row}"
                assert quintara.is_dir(), f"row {row}"
            else:
                assert session.driver("text", MESSAGE_BOX) == ['Já existe o diretório "C:\\QUINTARA\\"!'], f"row {row}"
                shot(session, "updater-install-refused")
                session.driver("press", MESSAGE_BOX, "1")
                session.wait_list(timeout=20)
                # The choice fell back to "Atualizar": the folder may be changed now.
                session.driver("click", FORM, "name=SpeedButton2")
                assert session.driver("text", MESSAGE_BOX) == ["Descompctar arquivo(s) na pasta QUINTARA. Deseja Alterar?"]
                session.driver("press", MESSAGE_BOX, "7")
                session.wait_list(timeout=20)
            quit_program(session, process)
    finally:
        shutil.rmtree(quintara, ignore_errors=True)
        site.stop()


def test_folder_choice(session):
    site = UpdateSite(session)
    try:
        _, process = start(session, site, GENERAL)
        session.wait_list(timeout=20)
        before = session.driver("text", FORM, "name=EditSalvarEm")
        # Outside "Atualizar" the folder cannot change.
        session.driver("click", FORM, "name=SpeedButton2")
        assert session.driver("text", MESSAGE_BOX) == ["O local para instalação do sistema não pode ser alterado!"]
        session.driver("press", MESSAGE_BOX, "1")
        session.wait_list(timeout=20)
        # In "Atualizar": No to the question, or Cancel in the folder browser, changes nothing.
        session.driver("click", FORM, "name=rbAtualizacao")
        session.driver("click", FORM, "name=SpeedButton2")
        assert session.driver("text", MESSAGE_BOX) == ["Descompctar arquivo(s) na pasta QUINTARA. Deseja Alterar?"]
        session.driver("press", MESSAGE_BOX, "7")
        session.wait_list(timeout=20)
        assert session.driver("text", FORM, "name=EditSalvarEm") == before
        session.driver("click", FORM, "name=SpeedButton2")
        session.driver("press", MESSAGE_BOX, "6")
        session.driver("gone", MESSAGE_BOX)
        session.driver("wait", "class=#32770", timeout_ms=10000)
        session.screenshot("updater-folder-browser", "class=#32770")
        session.driver("press", "class=#32770", "2")
        session.wait_list(timeout=20)
        assert session.driver("text", FORM, "name=EditSalvarEm") == before
        quit_program(session, process)
    finally:
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_list", [
        test_general_list_fills_the_check_list,
        test_client_list_fills_the_check_list_with_bank_slips,
        test_missing_client_list_shows_nothing,
        test_missing_general_list_is_told_once_and_leaves_the_list_empty,
        test_search_and_select_all,
        test_install_choice,
        test_folder_choice,
    ])
