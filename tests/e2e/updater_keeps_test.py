"""What the updater keeps while a clerk works: the folder picked in "Salvar em" is where every
later run writes, an item that cannot be installed leaves the installed copy as it was and is told
to the user, and every installed file an update replaces is in a backup first, whatever its name,
with nothing of the backup's work left behind."""
import os
import pathlib
import shutil
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
import updater_repeat_test as repeat  # noqa: E402
import updater_update_test as update  # noqa: E402
from update_site import UpdateSite, zipped  # noqa: E402

FORM = update.FORM
MESSAGE_BOX = update.MESSAGE_BOX
BROWSE = "class=#32770;caption=Browse for Folder"
TREE = "class=SysTreeView32"
product = update.product


def drive_c():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"


def tree_selection(session):
    return session.driver("treeselected", BROWSE, TREE, check=False)[1]


def wait_for(predicate, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, what
        time.sleep(0.2)


def browse_for_product_folder(session):
    """"Salvar em" in "Atualizar": Yes to the question; the folder browser opens."""
    session.driver("click", FORM, "name=SpeedButton2")
    assert session.driver("text", MESSAGE_BOX) == ["Descompctar arquivo(s) na pasta QUINTARA. Deseja Alterar?"]
    session.driver("press", MESSAGE_BOX, "6")
    session.driver("gone", MESSAGE_BOX)
    session.driver("wait", BROWSE, timeout_ms=10000)


def settled_folder(session):
    """"Salvar em" once the activation that closing a dialog brings has run: the list it fetches
    has come and gone."""
    time.sleep(1)
    session.wait_list(timeout=20)
    # The activation waits 2 s after its fetch; the text is read past that.
    time.sleep(2.5)
    session.wait_list(timeout=20)
    return session.driver("text", FORM, "name=EditSalvarEm")


def pick_other_folder(session, shot=None):
    """"Atualizar", and "C:\\Outra\\" picked with the folder browser."""
    session.driver("click", FORM, "name=rbAtualizacao")
    browse_for_product_folder(session)
    # A user picks by keyboard: "o" goes to the one folder of C:\ that starts with it.
    session.driver("char", BROWSE, TREE, str(ord("o")))
    wait_for(lambda: tree_selection(session) == ["Outra"], "Outra was not chosen")
    if shot:
        session.screenshot(shot, BROWSE)
    session.driver("press", BROWSE, "1")
    session.driver("gone", BROWSE)
    assert settled_folder(session) == ["C:\\Outra\\"]


def test_a_picked_folder_is_where_every_later_run_writes(session):
    update.install({"Sistema.exe": b"sistema em Quintara"})
    other = drive_c() / "Outra"
    shutil.rmtree(other, ignore_errors=True)
    other.mkdir()
    (other / "Sistema.exe").write_bytes(b"sistema em Outra")
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe")])
        pick_other_folder(session, "keeps-folder-picked")
        # The next run downloads, backs up and installs there, and nothing in C:\Quintara\.
        assert repeat.run_update(session, "rbAtualizacao", "Produção", [0]) == ["Fim do procedimento!"]
        assert (other / "Sistema.exe").read_bytes() == b"sistema novo"
        backups = list((other / "Backup_Arquivos").glob("Sistema -  dia *.zip"))
        assert len(backups) == 1, backups
        assert repeat.tree(product()) == {"Sistema.exe": b"sistema em Quintara"}
        assert settled_folder(session) == ["C:\\Outra\\"]
        session.screenshot("keeps-folder-after-run", FORM)
        # Cancelling the browser later keeps the pick.
        browse_for_product_folder(session)
        session.driver("press", BROWSE, "2")
        session.driver("gone", BROWSE)
        assert settled_folder(session) == ["C:\\Outra\\"]
        update.quit_program(session, process)
    finally:
        site.stop()
        shutil.rmtree(other, ignore_errors=True)


def test_a_new_version_after_a_picked_folder_goes_to_quintara(session):
    update.install({})
    other = drive_c() / "Outra"
    shutil.rmtree(other, ignore_errors=True)
    other.mkdir()
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe")])
        pick_other_folder(session)
        # A new version is installed in C:\Quintara\ only, and stays so past the activation that
        # closing a message brings (here the one "Salvar em" shows in this mode).
        session.driver("click", FORM, "name=rbInstalacao")
        session.driver("click", FORM, "name=SpeedButton2")
        assert session.driver("text", MESSAGE_BOX) == ["O local para instalação do sistema não pode ser alterado!"]
        session.driver("press", MESSAGE_BOX, "1")
        session.driver("gone", MESSAGE_BOX)
        assert settled_folder(session) == ["C:\\Quintara\\"]
        session.driver("check", FORM, update.LIST, "0", "1")
        session.driver("click", FORM, "name=SpeedButton5")
        assert update.messages_until_end(session) == ["Fim do procedimento!"]
        assert (product() / "Sistema.exe").read_bytes() == b"sistema novo"
        assert repeat.tree(other) == {}
        update.quit_program(session, process)
    finally:
        site.stop()
        shutil.rmtree(other, ignore_errors=True)


def test_an_archive_without_the_item_installs_nothing(session):
    installed = {"Sistema.exe": b"sistema instalado", "Sistema_Homologacao.exe": b"homologacao instalado",
                 "RELATORIOS/mensal.rpt": b"relatorio instalado"}
    cases = [
        # operation, environment, item, its archive, the entry of the day, where "Apenas Baixar"
        # leaves it (under C:\Quintara\), the name the message gives the item
        ("rbAtualizacao", "Produção", 0, "Sistema.zip", "Sistema.exe", "Baixados/Sistema.exe", "Sistema.exe"),
        ("rbAtualizacao", "Homologação", 0, "Sistema.zip", "Sistema.exe", "Homologacao/Sistema_Homologacao.exe",
         "Sistema.exe"),
        ("rbApenasBaixar", "Produção", 0, "Sistema.zip", "Sistema.exe", "Baixados/Sistema.exe", "Sistema.exe"),
        ("rbAtualizacao", "Produção", 1, "Relatorios.zip", "RELATORIOS/mensal.rpt", "Baixados/RELATORIOS/mensal.rpt",
         "RELATORIOS"),
    ]
    site = UpdateSite(session)
    try:
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        for row, (operation, environment, item, archive, entry, waiting, named) in enumerate(cases):
            update.install(installed)
            # "Apenas Baixar" leaves the item of the day in the download folder; the host then
            # serves an archive that holds another name.
            site.put(f"arquivos/{archive}", zipped({entry: b"VELHO"}))
            assert repeat.run_update(session, "rbApenasBaixar", environment, [item]) == ["Fim do procedimento!"], row
            assert repeat.tree(product()) == {**installed, waiting: b"VELHO"}, f"row {row}"
            site.put(f"arquivos/{archive}", zipped({"outro/sistema-2.exe": b"sistema 2"}))
            seen = repeat.run_update(session, operation, environment, [item],
                                     {"Erro ao tentar": f"keeps-archive-without-item-{row}"})
            kept = " A cópia instalada foi mantida." if operation == "rbAtualizacao" else ""
            assert seen == [f'Aviso: Erro ao tentar descompctar o arquivo!\n\nO arquivo baixado "{archive}" não '
                            f'contém "{named}".{kept}', "Fim do procedimento!"], f"row {row}: {seen}"
            # Neither the download of the day nor anything of the new archive is installed, the
            # download of the day is gone, and nothing is backed up or set aside.
            files = repeat.tree(product())
            assert {n: c for n, c in files.items() if "/outro/" not in n} == installed, f"row {row}: {files}"
        update.quit_program(session, process)
    finally:
        site.stop()


def test_homologation_tells_an_item_it_could_not_back_up(session):
    update.install({"Sistema_Homologacao.exe": b"homologacao instalado",
                    "RELATORIOS/mensal.rpt": b"relatorio instalado"})
    # An installed file that cannot be opened: the copy made for the folder's backup fails on it.
    repeat.unopenable_file(product() / "RELATORIOS" / "perdido.rpt")
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"homologacao novo"}))
        site.put("arquivos/Relatorios.zip", zipped({"RELATORIOS/mensal.rpt": b"relatorio novo"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        # The backup folder's place is taken by a file.
        (product() / "Backup_Arquivos").write_bytes(b"nao e uma pasta")
        seen = repeat.run_update(session, "rbAtualizacao", "Homologação", [0],
                                 {"0 - Erro": "keeps-homologation-backup-failed"})
        assert seen == ['0 - Erro ao tentar mover o arquivo de "C:\\Quintara\\Homologacao\\Sistema_Homologacao.exe" '
                        'para "C:\\Quintara\\Sistema_Homologacao.exe"!)', "Fim do procedimento!"], seen
        assert (product() / "Sistema_Homologacao.exe").read_bytes() == b"homologacao instalado"
        assert (product() / "Homologacao" / "Sistema_Homologacao.exe").read_bytes() == b"homologacao novo"
        # A folder whose backup copy fails: the copy's message, then the item is told.
        (product() / "Backup_Arquivos").unlink()
        seen = repeat.run_update(session, "rbAtualizacao", "Homologação", [1])
        assert len(seen) == 3 and seen[0].startswith("Erro ao copiar: ") and "perdido.rpt" in seen[0], seen
        assert seen[1:] == ['0 - Erro ao tentar mover o arquivo de "C:\\Quintara\\Homologacao\\RELATORIOS" para '
                            '"C:\\Quintara\\RELATORIOS"!)', "Fim do procedimento!"], seen
        assert (product() / "RELATORIOS" / "mensal.rpt").read_bytes() == b"relatorio instalado"
        assert not list((product() / "Backup_Arquivos").glob("*"))
        update.quit_program(session, process)
    finally:
        site.stop()


def test_a_new_version_over_an_installed_product_writes_nothing(session):
    installed = {"Sistema.exe": b"sistema instalado", "dados/base.fdb": b"base do cliente", "leia.txt": b"leia"}
    update.install(installed)
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo", "dados/base.fdb": b"base vazia",
                                                 "novo.dll": b"novo"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe")])
        # No operation chosen, as the window starts: a new version goes straight into the folder.
        session.driver("check", FORM, update.LIST, "0", "1")
        session.driver("click", FORM, "name=SpeedButton5")
        seen = update.messages_until_end(session, {"Erro ao tentar": "keeps-install-over-installed"})
        assert seen == ['Aviso: Erro ao tentar descompctar o arquivo!\n\nNada foi descompactado: estes arquivos já '
                        'existem em "C:\\Quintara\\" e foram mantidos:\nSistema.exe\ndados\\base.fdb',
                        "Fim do procedimento!"], seen
        update.wait_list_refetched(session)
        assert repeat.tree(product()) == installed
        update.quit_program(session, process)
    finally:
        site.stop()


def temporary_copies():
    """What a backup's work left at C:\\."""
    return [p.name for p in drive_c().iterdir() if p.name.upper().startswith("BKPTEV_")]


def lost(installed):
    """The installed files ({relative path: content}) that are neither in the product folder as
    they were nor in an archive of "Backup_Arquivos\\", read by zipfile."""
    here = repeat.tree(product())
    stored = []
    for path in (product() / "Backup_Arquivos").glob("*.zip"):
        with zipfile.ZipFile(path) as archive:
            assert archive.testzip() is None, path.name
            stored += [(n, archive.read(n)) for n in archive.namelist() if not n.endswith("/")]
    # An archive names a file by its path below the item, under the folder it was made from.
    return {name: content for name, content in installed.items() if here.get(name) != content and
            not any(f"/{n}".endswith("/" + name.split("/", 1)[-1]) and c == content for n, c in stored)}


def test_every_installed_file_is_backed_up_whatever_its_name(session):
    items = [("Modelos.zip", "Modelos.v2"), ("Leiame.zip", "LEIAME"), ("Relatorios.zip", "Relatorios (DIR)")]
    end = "Fim do procedimento!"
    reports = {"RELATORIOS/mensal.rpt": b"instalado v0", "RELATORIOS/sub/anual.rpt": b"anual"}
    cases = [
        # item, installed (under C:\Quintara\), the file made read-only, the file no program can
        # open, what the item's archive holds, the starts of the messages, the product folder after
        # A folder whose name has a dot, holding a file of the user's own.
        (0, {"Modelos.v2/a.txt": b"instalado v0", "Modelos.v2/meu.txt": b"meu"}, None, None,
         {"Modelos.v2/a.txt": b"v1"}, [end], {"Modelos.v2/a.txt": b"v1"}),
        # A file without an extension.
        (1, {"LEIAME": b"instalado v0"}, None, None, {"LEIAME": b"v1"}, [end], {"LEIAME": b"v1"}),
        # A folder item holding a read-only file: its temporary copy holds one too.
        (2, reports, "RELATORIOS/mensal.rpt", None, {"RELATORIOS/mensal.rpt": b"v1"}, [end],
         {"RELATORIOS/mensal.rpt": b"v1"}),
        # The same, and the copy fails on a file it cannot open: without a backup the installed
        # folder stays, and the download waits.
        (2, reports, "RELATORIOS/mensal.rpt", "RELATORIOS/preso.rpt", {"RELATORIOS/mensal.rpt": b"v1"},
         ["Erro ao copiar: C:\\QUINTARA\\RELATORIOS\\preso.rpt para: C:\\BKPTEV_RELATORIOS -  dia ",
          '2 - Erro ao tentar mover o arquivo de "C:\\Quintara\\Baixados\\RELATORIOS" para '
          '"C:\\Quintara\\RELATORIOS"!)',
          end], {**reports, "Baixados/RELATORIOS/mensal.rpt": b"v1"}),
    ]
    update.lay_out({})
    site = UpdateSite(session)
    try:
        process = update.start(session, site, [("{host}/arquivos/" + served, name) for served, name in items])
        for row, (item, installed, read_only, stuck, archive, messages, after) in enumerate(cases):
            # What earlier rows left at C:\ stays, so that a copy left behind shows.
            update.lay_out(installed)
            if read_only:
                (product() / read_only).chmod(0o444)
            if stuck:
                repeat.unopenable_file(product() / stuck)
            site.put(f"arquivos/{items[item][0]}", zipped(archive))
            seen = repeat.run_update(session, "rbAtualizacao", "Produção", [item])
            assert len(seen) == len(messages) and all(map(str.startswith, seen, messages)), f"row {row}: {seen}"
            files = {n: c for n, c in repeat.tree(product()).items() if not n.startswith("Backup_Arquivos/")}
            assert files == after, f"row {row}: {files}"
            assert lost(installed) == {}, f"row {row}: {lost(installed)}"
            assert temporary_copies() == [], f"row {row}: {temporary_copies()}"
        update.quit_program(session, process)
        assert temporary_copies() == [], temporary_copies()
    finally:
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_keeps", [test_a_picked_folder_is_where_every_later_run_writes,
                                        test_a_new_version_after_a_picked_folder_goes_to_quintara,
                                        test_an_archive_without_the_item_installs_nothing,
                                        test_homologation_tells_an_item_it_could_not_back_up,
                                        test_a_new_version_over_an_installed_product_writes_nothing,
                                        test_every_installed_file_is_backed_up_whatever_its_name])
