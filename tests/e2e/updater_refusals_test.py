"""What an update must not take for its new copy, nor remove: an earlier download that cannot be
deleted from the download folder, and an installed homologation file in the product folder. Each
refusal names the file to the user. An item whose archive holds a folder of its name is that
folder, and is installed as it stands. An archive whose entries carry the read-only bit stops no
later update."""
import io
import pathlib
import stat
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
import updater_repeat_test as repeat  # noqa: E402
import updater_update_test as update  # noqa: E402
from update_site import UpdateSite, zipped  # noqa: E402

FORM = update.FORM
product = update.product
REFUSED = "Aviso: Erro ao tentar descompctar o arquivo!\n\n"


def zipped_read_only(files):
    """A zip archive whose entries carry the read-only bit, as one made on a clerk's machine may."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            entry = zipfile.ZipInfo(name)
            entry.create_system = 0
            entry.external_attr = 0x01
            archive.writestr(entry, content)
    return data.getvalue()


def make_writable(folder):
    for path in folder.rglob("*"):
        path.chmod(0o755 if path.is_dir() else 0o644)


def test_an_earlier_download_that_cannot_be_deleted_is_not_installed(session):
    installed = {"Sistema.exe": b"sistema instalado", "Sistema_Homologacao.exe": b"homologacao instalado",
                 "RELATORIOS/mensal.rpt": b"relatorio instalado"}
    lacking = zipped({"sistema-2.exe": b"sistema 2"})
    holding = zipped({"Sistema.exe": b"sistema novo"})
    folder_lacking = zipped({"OUTROS/mensal.rpt": b"outro"})
    cases = [
        # operation, environment, item, archive served, earlier file left read-only, the file the
        # message names (under C:\Quintara\)
        ("rbAtualizacao", "Produção", 0, lacking, "Baixados/Sistema.exe", "Baixados\\Sistema.exe"),
        ("rbAtualizacao", "Produção", 0, holding, "Baixados/Sistema.exe", "Baixados\\Sistema.exe"),
        ("rbAtualizacao", "Homologação", 0, holding, "Homologacao/Sistema_Homologacao.exe",
         "Homologacao\\Sistema_Homologacao.exe"),
        ("rbApenasBaixar", "Produção", 0, lacking, "Baixados/Sistema.exe", "Baixados\\Sistema.exe"),
        ("rbAtualizacao", "Produção", 1, folder_lacking, "Baixados/RELATORIOS/sub/preso.rpt",
         "Baixados\\RELATORIOS\\sub\\preso.rpt"),
    ]
    update.install(installed)
    site = UpdateSite(session)
    try:
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        for row, (operation, environment, item, archive, earlier, named) in enumerate(cases):
            make_writable(product())
            update.install(installed)
            site.put(f"arquivos/{['Sistema', 'Relatorios'][item]}.zip", archive)
            stuck = product() / earlier
            stuck.parent.mkdir(parents=True, exist_ok=True)
            stuck.write_bytes(b"sistema VELHO")
            stuck.chmod(0o444)
            if item == 1:
                # What can be deleted of the earlier folder goes all the same.
                (product() / "Baixados" / "RELATORIOS" / "mensal.rpt").write_bytes(b"relatorio VELHO")
            seen = repeat.run_update(session, operation, environment, [item], {"Erro ao tentar": f"refusals-earlier-{row}"})
            kept = " A cópia instalada foi mantida." if operation == "rbAtualizacao" else ""
            assert seen == [f'{REFUSED}O arquivo anterior "C:\\Quintara\\{named}" não pôde ser apagado.{kept}',
                            "Fim do procedimento!"], f"row {row}: {seen}"
            assert repeat.tree(product()) == {**installed, earlier: b"sistema VELHO"}, f"row {row}"
        update.quit_program(session, process)
    finally:
        make_writable(product())
        site.stop()


def test_a_read_only_entry_of_an_earlier_archive_is_not_installed(session):
    update.install({"Sistema.exe": b"sistema instalado"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped_read_only({"Sistema.exe": b"sistema VELHO"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe")])
        # Downloaded only: the entry's read-only bit does not come with the file, so the next
        # download can take its place.
        assert repeat.run_update(session, "rbApenasBaixar", "Produção", [0]) == ["Fim do procedimento!"]
        waiting = product() / "Baixados" / "Sistema.exe"
        assert waiting.read_bytes() == b"sistema VELHO"
        assert waiting.stat().st_mode & stat.S_IWUSR, oct(waiting.stat().st_mode)
        site.put("arquivos/Sistema.zip", zipped({"sistema-2.exe": b"sistema 2"}))
        seen = repeat.run_update(session, "rbAtualizacao", "Produção", [0])
        assert seen == [f'{REFUSED}O arquivo baixado "Sistema.zip" não contém "Sistema.exe". '
                        "A cópia instalada foi mantida.", "Fim do procedimento!"], seen
        assert (product() / "Sistema.exe").read_bytes() == b"sistema instalado"
        assert not waiting.exists()
        assert not list((product() / "Backup_Arquivos").glob("*"))
        update.quit_program(session, process)
    finally:
        make_writable(product())
        site.stop()


def installed_files():
    """{relative path: content} of the product folder but its backups."""
    return {n: c for n, c in repeat.tree(product()).items() if not n.startswith("Backup_Arquivos/")}


def install_new_version(session, environment, item, items):
    """"Instalar Versão Nova" of the item alone into the emptied product folder: the archive goes
    straight there, so its entries' read-only bit stays on the installed files."""
    update.install({})
    update.choose(session, "rbInstalacao", environment, [item])
    for other in set(range(items)) - {item}:
        session.driver("check", FORM, update.LIST, str(other), "0")
    session.driver("click", FORM, "name=SpeedButton5")
    seen = update.messages_until_end(session)
    update.wait_list_refetched(session)
    return seen


def test_an_archive_whose_entries_are_read_only_is_installed_again_and_again(session):
    cases = [
        # how the first copy came (by hand, or "Instalar Versão Nova" of a read-only entry),
        # environment, item, archive, its entry, where the entry is installed (under C:\Quintara\)
        ("by hand", "Produção", 0, "Sistema.zip", "Sistema.exe", "Sistema.exe"),
        ("by hand", "Homologação", 0, "Sistema.zip", "Sistema.exe", "Sistema_Homologacao.exe"),
        ("by hand", "Produção", 1, "Relatorios.zip", "RELATORIOS/sub/mensal.rpt", "RELATORIOS/sub/mensal.rpt"),
        ("rbInstalacao", "Produção", 0, "Sistema.zip", "Sistema.exe", "Sistema.exe"),
        ("rbInstalacao", "Homologação", 0, "Sistema.zip", "Sistema.exe", "Sistema_Homologacao.exe"),
        ("rbInstalacao", "Produção", 1, "Relatorios.zip", "RELATORIOS/sub/mensal.rpt", "RELATORIOS/sub/mensal.rpt"),
    ]
    site = UpdateSite(session)
    try:
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        for row, (first, environment, item, archive, entry, installed) in enumerate(cases):
            make_writable(product())
            if first == "rbInstalacao":
                site.put(f"arquivos/{archive}", zipped_read_only({entry: b"instalado"}))
                assert install_new_version(session, environment, item, 2) == ["Fim do procedimento!"], f"row {row}"
                mode = (product() / installed).stat().st_mode
                assert not mode & stat.S_IWUSR, f"row {row}: {oct(mode)}"
            else:
                update.install({installed: b"instalado"})
            # Two updates in a row: the second sets aside, backs up and replaces what the first
            # installed from a read-only entry.
            for version in (b"v1", b"v2"):
                site.put(f"arquivos/{archive}", zipped_read_only({entry: version}))
                assert repeat.run_update(session, "rbAtualizacao", environment, [item]) == \
                    ["Fim do procedimento!"], f"row {row} {version}"
                files = installed_files()
                assert files == {installed: version}, f"row {row} {version}: {files}"
            kept = sorted((repeat.archived(p) for p in (product() / "Backup_Arquivos").glob("*.zip")),
                          key=lambda files: sorted(files.items()))
            name = installed.rsplit("/", 1)[-1]
            assert kept == [{name: b"instalado"}, {name: b"v1"}], f"row {row}: {kept}"
        update.quit_program(session, process)
    finally:
        make_writable(product())
        site.stop()


def test_a_read_only_copy_an_interrupted_run_set_aside_gives_way(session):
    cases = [
        # item, archive, its entry (installed under C:\Quintara\), the read-only file left beside
        (0, "Sistema.zip", "Sistema.exe", "~BKPTEV_Sistema.exe"),
        (1, "Relatorios.zip", "RELATORIOS/mensal.rpt", "~BKPTEV_RELATORIOS/sub/preso.rpt"),
    ]
    site = UpdateSite(session)
    try:
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        for row, (item, archive, entry, left) in enumerate(cases):
            make_writable(product())
            update.install({entry: b"instalado", left: b"deixado"})
            (product() / left).chmod(0o444)
            site.put(f"arquivos/{archive}", zipped({entry: b"novo"}))
            seen = repeat.run_update(session, "rbAtualizacao", "Produção", [item])
            assert seen == ["Fim do procedimento!"], f"row {row}: {seen}"
            files = installed_files()
            assert files == {entry: b"novo"}, f"row {row}: {files}"
            kept = [repeat.archived(p) for p in (product() / "Backup_Arquivos").glob("*.zip")]
            assert kept == [{entry.rsplit("/", 1)[-1]: b"instalado"}], f"row {row}: {kept}"
        update.quit_program(session, process)
    finally:
        make_writable(product())
        site.stop()


def test_homologation_keeps_an_installed_file_in_the_product_folder(session):
    update.install({"Sistema_Homologacao.exe": b"homologacao instalado"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"homologacao novo"}))
        site.put("arquivos/Sistema2.zip", zipped({"Sistema.exe": b"homologacao seguinte"}))
        process = update.start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                               ("{host}/arquivos/Sistema2.zip", "Sistema.exe")])
        kept = (f'{REFUSED}Nada foi descompactado: estes arquivos já existem em "C:\\Quintara\\" e foram mantidos:\n'
                "Sistema_Homologacao.exe")
        # No operation chosen, as the window starts: the archive goes straight into the product folder.
        session.driver("click", FORM, "caption=Homologação")
        session.driver("check", FORM, update.LIST, "0", "1")
        session.driver("click", FORM, "name=SpeedButton5")
        seen = update.messages_until_end(session, {"Erro ao tentar": "refusals-homologation-kept"})
        assert seen == [kept, "Fim do procedimento!"], seen
        update.wait_list_refetched(session)
        assert repeat.tree(product()) == {"Sistema_Homologacao.exe": b"homologacao instalado"}
        # "Instalar Versão Nova" of one name twice: the second does not take the first one's place.
        update.install({})
        seen = repeat.run_update(session, "rbInstalacao", "Homologação", [])
        assert seen == [kept, "Fim do procedimento!"], seen
        assert repeat.tree(product()) == {"Sistema_Homologacao.exe": b"homologacao novo"}
        update.quit_program(session, process)
    finally:
        site.stop()


def test_an_item_whose_archive_holds_a_folder_of_its_name_is_that_folder(session):
    update.install({"RELATORIOS/mensal.rpt": b"instalado", "RELATORIOS/LEIAME": b"x"})
    site = UpdateSite(session)
    try:
        process = update.start(session, site, [("{host}/arquivos/Rel1.zip", "RELATORIOS")])
        cases = [
            # environment, the folder the archive holds, the download folder
            ("Produção", {"mensal.rpt": b"v1", "anual/2026.rpt": b"anual"}, "Baixados"),
            ("Produção", {"mensal.rpt": b"v2"}, "Baixados"),
            ("Homologação", {"mensal.rpt": b"v3"}, "Homologacao"),
        ]
        for row, (environment, files, downloads) in enumerate(cases):
            site.put("arquivos/Rel1.zip", zipped({f"RELATORIOS/{n}": c for n, c in files.items()}))
            assert repeat.run_update(session, "rbAtualizacao", environment, [0]) == ["Fim do procedimento!"], row
            assert repeat.tree(product() / "RELATORIOS") == files, row
            assert not (product() / downloads / "RELATORIOS").exists(), row
        # Each installed copy went into a backup first.
        installed = [{"mensal.rpt": b"instalado", "LEIAME": b"x"}, {"mensal.rpt": b"v1", "2026.rpt": b"anual"},
                     {"mensal.rpt": b"v2"}]
        kept = sorted((repeat.archived(p) for p in (product() / "Backup_Arquivos").glob("RELATORIOS -  dia *.zip")),
                      key=sorted)
        assert kept == sorted(installed, key=sorted), kept
        assert not list(product().glob("~*"))
        update.quit_program(session, process)
    finally:
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_refusals", [test_an_earlier_download_that_cannot_be_deleted_is_not_installed,
                                           test_a_read_only_entry_of_an_earlier_archive_is_not_installed,
                                           test_an_archive_whose_entries_are_read_only_is_installed_again_and_again,
                                           test_a_read_only_copy_an_interrupted_run_set_aside_gives_way,
                                           test_homologation_keeps_an_installed_file_in_the_product_folder,
                                           test_an_item_whose_archive_holds_a_folder_of_its_name_is_that_folder])
