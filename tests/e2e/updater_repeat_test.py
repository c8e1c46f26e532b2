"""Updates that meet what an earlier run left: a file waiting in the download folder gives way
to the new download, and a folder item updated again and again holds exactly the files of the
archive downloaded last."""
import os
import pathlib
import socket
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
import updater_update_test as update  # noqa: E402
from update_site import UpdateSite, zipped  # noqa: E402

FORM = update.FORM
product = update.product


def archived(path):
    """{name: content} of the files of a backup archive, folders left out of the names."""
    with zipfile.ZipFile(path) as archive:
        assert archive.testzip() is None
        return {n.rsplit("/", 1)[-1]: archive.read(n) for n in archive.namelist() if not n.endswith("/")}


def unopenable_file(path):
    """A Unix socket at path: Wine lists it as a file but can neither open nor delete it, as a
    file another program holds open. Bound by a name relative to its folder, as a socket's path
    has a short limit and the checkout may lie anywhere."""
    here = os.getcwd()
    os.chdir(path.parent)
    try:
        with socket.socket(socket.AF_UNIX) as stuck:
            stuck.bind(path.name)
    finally:
        os.chdir(here)


def tree(folder):
    """{relative path: content} of every file under folder."""
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()}


def run_update(session, operation, environment, checked, shots=None):
    """One "Baixar" run; the texts of its message boxes, screenshots of those that shots names."""
    update.choose(session, operation, environment, checked)
    session.driver("click", FORM, "name=SpeedButton5")
    seen = update.messages_until_end(session, shots)
    update.wait_list_refetched(session)
    return seen


def test_a_file_waiting_in_the_download_folder_gives_way(session):
    install = {"Sistema.exe": b"sistema instalado", "APP.EXE": b"app instalado"}
    update.install(install)
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema VELHO"}))
        site.put("arquivos/App.zip", zipped({"APP.EXE": b"app NOVO"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/App.zip", "APP.EXE")])
        # "Apenas Baixar" leaves the version of the day in "Baixados\"; the host moves on.
        assert run_update(session, "rbApenasBaixar", "Produção", [0]) == ["Fim do procedimento!"]
        assert (product() / "Baixados" / "Sistema.exe").read_bytes() == b"sistema VELHO"
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema NOVO"}))
        # A run cut short left its file in "Homologacao\".
        (product() / "Homologacao").mkdir()
        (product() / "Homologacao" / "APP.EXE").write_bytes(b"app VELHO")
        started = time.time()
        assert run_update(session, "rbAtualizacao", "Produção", [0], {"Fim": "repeat-stale-download-end"}) == \
            ["Fim do procedimento!"]
        assert run_update(session, "rbAtualizacao", "Homologação", [1]) == ["Fim do procedimento!"]
        ended = time.time()
        assert (product() / "Sistema.exe").read_bytes() == b"sistema NOVO"
        assert (product() / "APP.EXE").read_bytes() == b"app NOVO"
        for base, name in (("Sistema", "Sistema.exe"), ("APP", "APP.EXE")):
            [backup] = update.backups(base, started, ended)
            assert archived(backup) == {name: install[name]}
        assert not (product() / "Baixados" / "Sistema.exe").exists()
        assert not (product() / "Homologacao" / "APP.EXE").exists()
        update.quit_program(session, process)
    finally:
        site.stop()


def test_a_folder_item_holds_exactly_the_files_of_its_latest_archive(session):
    update.install({"RELATORIOS/mensal.rpt": b"velho", "RELATORIOS/LEIAME": b"x"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Relatorios.zip", zipped({"RELATORIOS/mensal.rpt": b"v1", "RELATORIOS/extra.rpt": b"so na v1"}))
        process = update.start(session, site, [("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        # Downloaded only: the folder waits in "Baixados\" under the list name without its mark
        # and padding.
        assert run_update(session, "rbApenasBaixar", "Produção", [0]) == ["Fim do procedimento!"]
        assert tree(product() / "Baixados" / "RELATORIOS") == {"mensal.rpt": b"v1", "extra.rpt": b"so na v1"}
        # Each later version drops a file of the one before; the same session updates twice.
        versions = [{"mensal.rpt": b"v2", "anual/2026.rpt": b"anual"}, {"mensal.rpt": b"v3"}]
        installed = [{"mensal.rpt": b"velho", "LEIAME": b"x"}]
        started = time.time()
        for number, files in enumerate(versions):
            site.put("arquivos/Relatorios.zip", zipped({f"RELATORIOS/{n}": c for n, c in files.items()}))
            assert run_update(session, "rbAtualizacao", "Produção", [0], {"Fim": f"repeat-folder-{number + 2}-end"}) == \
                ["Fim do procedimento!"]
            assert tree(product() / "RELATORIOS") == files, number
            assert not (product() / "Baixados" / "RELATORIOS").exists(), number
            installed.append({n.rsplit("/", 1)[-1]: c for n, c in files.items()})
        ended = time.time()
        kept = sorted((archived(p) for p in update.backups("RELATORIOS", started, ended)), key=sorted)
        assert kept == sorted(installed[:-1], key=sorted), kept
        assert not list(product().glob("~*"))
        update.quit_program(session, process)
    finally:
        site.stop()


def test_a_folder_item_that_cannot_be_put_in_place_is_reported(session):
    update.install({"RELATORIOS/mensal.rpt": b"velho"})
    # An interrupted run left the installed folder's place beside it taken, with a file that
    # cannot be deleted (a read-only one would go: that copy is the updater's own).
    stuck = product() / "~BKPTEV_RELATORIOS" / "preso.rpt"
    stuck.parent.mkdir()
    unopenable_file(stuck)
    site = UpdateSite(session)
    try:
        site.put("arquivos/Relatorios.zip", zipped({"RELATORIOS/mensal.rpt": b"novo"}))
        process = update.start(session, site, [("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        seen = run_update(session, "rbAtualizacao", "Produção", [0], {"1 - Erro": "repeat-folder-failed"})
        assert seen == ['1 - Erro ao tentar mover o arquivo de "C:\\Quintara\\Baixados\\RELATORIOS" para '
                        '"C:\\Quintara\\RELATORIOS"!)', "Fim do procedimento!"], seen
        assert tree(product() / "RELATORIOS") == {"mensal.rpt": b"velho"}
        update.quit_program(session, process)
    finally:
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_repeat", [test_a_file_waiting_in_the_download_folder_gives_way,
                                         test_a_folder_item_holds_exactly_the_files_of_its_latest_archive,
                                         test_a_folder_item_that_cannot_be_put_in_place_is_reported])
