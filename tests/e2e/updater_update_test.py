"""The update road end to end: "Baixar" against a loopback update host downloads the checked
items, extracts them, backs up the installed copies into dated archives and puts the new
files and folders in place, as the chosen operation and environment ask; faults of the host
and the user's cancel leave the installed copies as they were."""
import os
import pathlib
import re
import shutil
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from update_site import UpdateSite, zipped  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
MESSAGE_BOX = "class=#32770;caption=DownloadTEV"
WARNING_BOX = "class=#32770;caption=Aviso"
LIST = "name=CheckListBox1"
WEEKDAYS = "(Domingo|Segunda-feira|Terça-feira|Quarta-feira|Quinta-feira|Sexta-feira|Sábado)"


def backup_name(base):
    return re.compile(re.escape(base) + r" -  dia (\d{4}-\d{2}-\d{2}) " + WEEKDAYS + r" as (\d{2})h (\d{2})m (\d{2})s\.zip")


def product():
    return pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / "Quintara"


def install(files):
    """A fresh product folder "C:\\Quintara\\" holding the given files."""
    # Temporary copies a killed run may have left would pass for this run's.
    for left in product().parent.glob("BKPTEV_*"):
        shutil.rmtree(left, ignore_errors=True)
    lay_out(files)


def lay_out(files):
    """A fresh product folder "C:\\Quintara\\" holding the given files; the rest of C:\\ stays as
    earlier runs left it."""
    shutil.rmtree(product(), ignore_errors=True)
    product().mkdir(parents=True)
    for name, content in files.items():
        target = product() / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def start(session, site, rows, client=None):
    """The program started on a list of rows; with a client code, on that client's list."""
    list_path = f"download/Cliente/{client}/arquivocli.txt" if client else "quintara.txt"
    site.put_list(list_path, [(url.format(host=site.name), name) for url, name in rows])
    exe = session.program_copy("RIDARORUVIZ.EXE", "update")
    process = session.start(exe, ["um", "dois", client] if client else [], hosts=site.hosts())
    session.driver("wait", FORM, timeout_ms=30000)
    session.wait_list(timeout=20)
    assert session.driver("text", FORM, "name=EditSalvarEm") == ["C:\\Quintara\\"]
    return process


def choose(session, operation, environment, checked):
    session.driver("click", FORM, f"name={operation}")
    session.driver("click", FORM, f"caption={environment}")
    for index in checked:
        session.driver("check", FORM, LIST, str(index), "1")


def messages_until_end(session, shots=None, timeout_ms=60000):
    """Answers each message box the loop shows up to "Fim do procedimento!"; returns their
    texts, the last one included. shots maps the start of a box's text to the name of a
    screenshot taken while it shows."""
    seen = []
    while True:
        caption = session.driver("wait", "class=#32770", str(timeout_ms), timeout_ms=timeout_ms)[0]
        box = f"class=#32770;caption={caption}"
        # A message may run over several lines.
        text = "\n".join(session.driver("text", box))
        seen.append(text if caption == "DownloadTEV" else f"{caption}: {text}")
        for start, shot in (shots or {}).items():
            if text.startswith(start):
                session.screenshot(shot, box)
        session.driver("press", box, "1")
        if text == "Fim do procedimento!":
            return seen
        # The next box may follow at once under the same caption: wait for this text to go.
        deadline = time.monotonic() + 5
        while session.driver("text", box, check=False, timeout_ms=300) == (0, text.split("\n")):
            assert time.monotonic() < deadline, f"the box stays: {text}"
            time.sleep(0.1)


def wait_list_refetched(session):
    """Closing "Fim do procedimento!" activates the window, which fetches the list again and
    fills it afresh, every item unchecked: checks made before that would be lost."""
    deadline = time.monotonic() + 20
    while any(line.startswith("1") for line in session.driver("items", FORM, LIST)):
        assert time.monotonic() < deadline, "the list was not fetched again"
        time.sleep(0.2)


def quit_program(session, process):
    session.driver("click", FORM, "name=SpeedButton3")
    assert session.wait_exit(process) == 0


def backups(base, started, ended):
    """The backup archives of base, each checked to be dated within the run."""
    found = []
    for path in (product() / "Backup_Arquivos").glob("*.zip"):
        match = backup_name(base).fullmatch(path.name)
        if not match:
            continue
        stamp = time.mktime(time.strptime(f"{match[1]} {match[3]}:{match[4]}:{match[5]}", "%Y-%m-%d %H:%M:%S"))
        assert started - 1 <= stamp <= ended + 1, path.name
        weekday = ["Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira", "Sábado",
                   "Domingo"][time.localtime(stamp).tm_wday]
        assert match[2] == weekday, path.name
        found.append(path)
    return found


def test_update_production_file_and_folder(session):
    install({"Sistema.exe": b"sistema velho", "RELATORIOS/mensal.rpt": b"relatorio velho", "RELATORIOS/LEIAME": b"x"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo"}))
        site.put("arquivos/Relatorios.zip", zipped({"RELATORIOS/mensal.rpt": b"relatorio novo",
                                                   "RELATORIOS/anual/2026.rpt": b"anual"}))
        process = start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                        ("{host}/arquivos/Relatorios.zip", "Relatorios (DIR)")])
        choose(session, "rbAtualizacao", "Produção", [0, 1])
        started = time.time()
        session.driver("click", FORM, "name=SpeedButton5")
        assert messages_until_end(session, {"Fim do procedimento!": "update-production-end"}) == ["Fim do procedimento!"]
        ended = time.time()
        assert (product() / "Sistema.exe").read_bytes() == b"sistema novo"
        assert (product() / "RELATORIOS" / "mensal.rpt").read_bytes() == b"relatorio novo"
        assert (product() / "RELATORIOS" / "anual" / "2026.rpt").read_bytes() == b"anual"
        assert not (product() / "RELATORIOS" / "LEIAME").exists()
        [system_backup] = backups("Sistema", started, ended)
        with zipfile.ZipFile(system_backup) as archive:
            assert archive.testzip() is None
            assert [archive.read(n) for n in archive.namelist() if n.endswith("Sistema.exe")] == [b"sistema velho"]
        [folder_backup] = backups("RELATORIOS", started, ended)
        with zipfile.ZipFile(folder_backup) as archive:
            contents = {n.rsplit("/", 1)[-1]: archive.read(n) for n in archive.namelist() if not n.endswith("/")}
            assert contents == {"mensal.rpt": b"relatorio velho", "LEIAME": b"x"}, contents
        assert not list((product() / "Baixados").glob("*.zip"))
        assert not list(pathlib.Path(os.environ["WINEPREFIX"], "drive_c").glob("BKPTEV_*"))
        assert not list(product().glob("~*"))
        quit_program(session, process)
    finally:
        site.stop()


def test_homologation_renames_lower_case_exe(session):
    install({"Sistema_Homologacao.exe": b"homologacao velho", "APP.EXE": b"app velho", "Sistema.exe": b"producao"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"homologacao novo"}))
        site.put("arquivos/App.zip", zipped({"APP.EXE": b"app novo"}))
        process = start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                        ("{host}/arquivos/App.zip", "APP.EXE")])
        choose(session, "rbAtualizacao", "Homologação", [0, 1])
        started = time.time()
        session.driver("click", FORM, "name=SpeedButton5")
        assert messages_until_end(session) == ["Fim do procedimento!"]
        ended = time.time()
        assert (product() / "Sistema_Homologacao.exe").read_bytes() == b"homologacao novo"
        assert (product() / "Sistema.exe").read_bytes() == b"producao"
        assert (product() / "APP.EXE").read_bytes() == b"app novo"
        assert len(backups("Sistema_Homologacao", started, ended)) == 1
        assert len(backups("APP", started, ended)) == 1
        # The list fetched at re-activation passes through this folder, and may still be on its way.
        list_files = ("quintara.txt", "~quintara.txt.parcial")
        left = [p.name for p in (product() / "Homologacao").glob("*") if p.name not in list_files]
        assert left == [], left
        # Download only: the renamed file waits in "Homologacao\", the product is untouched.
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"homologacao seguinte"}))
        wait_list_refetched(session)
        choose(session, "rbApenasBaixar", "Homologação", [0])
        session.driver("click", FORM, "name=SpeedButton5")
        assert messages_until_end(session) == ["Fim do procedimento!"]
        assert (product() / "Homologacao" / "Sistema_Homologacao.exe").read_bytes() == b"homologacao seguinte"
        assert not (product() / "Homologacao" / "Sistema.zip").exists()
        assert (product() / "Sistema_Homologacao.exe").read_bytes() == b"homologacao novo"
        quit_program(session, process)
    finally:
        site.stop()


def test_download_only_and_faults_of_the_host(session):
    install({"Sistema.exe": b"sistema velho", "Quebrado.exe": b"quebrado velho", "Cortado.exe": b"cortado velho"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo"}))
        site.put("arquivos/Leia.txt", b"texto")
        site.put("arquivos/Quebrado.zip", b"PK\x03\x04 nao e um arquivo zip")
        site.put("arquivos/Cortado.zip", zipped({"Cortado.exe": os.urandom(300000)}))
        rows = [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                ("{host}/arquivos/Leia.txt", "Leia.txt"),
                ("{host}/__drop=1000/arquivos/Cortado.zip", "Cortado.exe"),
                ("{host}/arquivos/Quebrado.zip", "Quebrado.exe"),
                ("{host}/arquivos/Falta.zip", "Falta.exe")]
        process = start(session, site, rows)
        # Download only: archives extracted in "Baixados\", the product untouched.
        choose(session, "rbApenasBaixar", "Produção", [0, 1])
        session.driver("click", FORM, "name=SpeedButton5")
        assert messages_until_end(session) == ["Fim do procedimento!"]
        downloads = product() / "Baixados"
        assert (downloads / "Sistema.exe").read_bytes() == b"sistema novo"
        assert (downloads / "Leia.txt").read_bytes() == b"texto"
        assert not (downloads / "Sistema.zip").exists()
        assert (product() / "Sistema.exe").read_bytes() == b"sistema velho"
        assert not (product() / "Backup_Arquivos").exists() or not list((product() / "Backup_Arquivos").glob("*"))
        # Update: a dropped connection, a damaged archive and a missing file each leave the
        # installed copy as it was; the loop goes on to its end. The missing one comes after the
        # damaged archive, which stays in "Baixados\": it is not taken up again in its name.
        wait_list_refetched(session)
        session.driver("click", FORM, "name=rbAtualizacao")
        for index in [2, 3, 4]:
            session.driver("check", FORM, LIST, str(index), "1")
        session.driver("click", FORM, "name=SpeedButton5")
        seen = messages_until_end(session)
        # The URL column keeps its padding blanks.
        missing = f"{site.name}/arquivos/Falta.zip".ljust(69)
        # The component reports the damaged archive in its own box, then the updater its failure.
        assert seen == ["This archive is not a valid Zip archive", "Aviso: Erro ao tentar descompctar o arquivo!",
                        f'(3) - Arquivo não encontrado "http://www.{missing}"!', "Fim do procedimento!"], seen
        wait_list_refetched(session)  # its file passes through "Baixados\" on its way
        assert (product() / "Quebrado.exe").read_bytes() == b"quebrado velho"
        assert (product() / "Cortado.exe").read_bytes() == b"cortado velho"
        assert not (downloads / "Cortado.zip").exists()
        assert not list(downloads.glob("~*"))
        # The damaged archive stays for a look; it was not extracted.
        assert (downloads / "Quebrado.zip").exists()
        quit_program(session, process)
    finally:
        site.stop()


def test_missing_file_in_client_mode_shows_nothing(session):
    install({})
    site = UpdateSite(session)
    try:
        site.put("download/Cliente/CLI01/janeiro-2024.pdf", b"%PDF janeiro")
        site.put("download/Cliente/CLI01/marco-2024.pdf", b"%PDF marco")
        rows = [("{host}/download/Cliente/CLI01/janeiro-2024.pdf", "janeiro-2024.pdf"),
                ("{host}/download/Cliente/CLI01/fevereiro-2024.pdf", "fevereiro-2024.pdf"),
                ("{host}/download/Cliente/CLI01/marco-2024.pdf", "marco-2024.pdf")]
        process = start(session, site, rows, client="CLI01")
        choose(session, "rbApenasBaixar", "Produção", [0, 1, 2])
        session.driver("click", FORM, "name=SpeedButton5")
        # The missing one is passed over without a word; the loop goes on to the next.
        assert messages_until_end(session) == ["Fim do procedimento!"]
        downloads = product() / "Baixados"
        assert (downloads / "janeiro-2024.pdf").read_bytes() == b"%PDF janeiro"
        assert (downloads / "marco-2024.pdf").read_bytes() == b"%PDF marco"
        assert not (downloads / "fevereiro-2024.pdf").exists()
        quit_program(session, process)
    finally:
        site.stop()


def test_pause_play_and_cancel(session):
    install({"Grande.bin": b"instalado"})
    site = UpdateSite(session)
    try:
        big = os.urandom(40 * 65536)
        site.put("arquivos/Grande.bin", big)
        site.put("arquivos/Outro.bin", b"outro")
        rows = [("{host}/__stall=150/arquivos/Grande.bin", "Grande.bin"),
                ("{host}/arquivos/Outro.bin", "Outro.bin")]
        process = start(session, site, rows)
        choose(session, "rbApenasBaixar", "Produção", [0])
        session.driver("click", FORM, "name=SpeedButton5")
        deadline = time.monotonic() + 20
        while "Baixando" not in (session.driver("text", FORM, "name=StatusBar1") or [""])[0]:
            assert time.monotonic() < deadline, "no progress text"
            time.sleep(0.1)
        session.driver("click", FORM, "name=btn_Pause")
        time.sleep(0.5)
        paused = session.driver("text", FORM, "name=StatusBar1")
        session.screenshot("update-paused", FORM)
        time.sleep(1.5)
        assert session.driver("text", FORM, "name=StatusBar1") == paused
        assert session.driver("visible", FORM, "name=btn_Play") == ["1"]
        session.driver("click", FORM, "name=btn_Play")
        time.sleep(1.0)
        assert session.driver("text", FORM, "name=StatusBar1") != paused
        assert messages_until_end(session) == ["Fim do procedimento!"]
        assert (product() / "Baixados" / "Grande.bin").read_bytes() == big
        # Cancel during a stalled transfer: no partial file, the next item is not fetched.
        (product() / "Baixados" / "Grande.bin").unlink()
        wait_list_refetched(session)
        session.driver("check", FORM, LIST, "0", "1")
        session.driver("check", FORM, LIST, "1", "1")
        session.driver("click", FORM, "name=SpeedButton5")
        deadline = time.monotonic() + 20
        while "Baixando" not in (session.driver("text", FORM, "name=StatusBar1") or [""])[0]:
            assert time.monotonic() < deadline, "no progress text"
            time.sleep(0.1)
        session.driver("click", FORM, "name=SpeedButton4")
        assert messages_until_end(session) == ["Fim do procedimento!"]
        assert not (product() / "Baixados" / "Grande.bin").exists()
        # Only this item's partial file: the list fetched again on re-activation passes
        # through a partial file of its own.
        assert not list((product() / "Baixados").glob("~Grande*"))
        assert not (product() / "Baixados" / "Outro.bin").exists()
        assert (product() / "Grande.bin").read_bytes() == b"instalado"
        quit_program(session, process)
    finally:
        site.stop()


def test_backups_in_the_same_second_each_keep_their_copy(session):
    install({"Sistema.exe": b"sistema velho"})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo"}))
        site.put("arquivos/Sistema2.zip", zipped({"Sistema.exe": b"sistema seguinte"}))
        # One name twice in one run: its two backups may fall within the same second.
        process = start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe"),
                                        ("{host}/arquivos/Sistema2.zip", "Sistema.exe")])
        choose(session, "rbAtualizacao", "Produção", [0, 1])
        # Archives of earlier backups already hold every name of the next two minutes.
        folder = product() / "Backup_Arquivos"
        folder.mkdir()
        weekdays = ["Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira", "Sábado", "Domingo"]
        earlier = {}
        now = time.time()
        for second in range(-2, 120):
            stamp = time.localtime(now + second)
            name = (f"Sistema -  dia {time.strftime('%Y-%m-%d', stamp)} {weekdays[stamp.tm_wday]} as "
                    f"{time.strftime('%Hh %Mm %Ss', stamp)}.zip")
            earlier[name] = zipped({"Sistema.exe": b"backup anterior %d" % second})
            (folder / name).write_bytes(earlier[name])
        session.driver("click", FORM, "name=SpeedButton5")
        assert messages_until_end(session) == ["Fim do procedimento!"]
        assert (product() / "Sistema.exe").read_bytes() == b"sistema seguinte"
        for name, data in earlier.items():
            assert (folder / name).read_bytes() == data, f"{name} was overwritten"
        added = sorted(p.name for p in folder.glob("*.zip") if p.name not in earlier)
        assert len(added) == 2 and all(re.fullmatch(r"Sistema -  dia .* as \d\dh \d\dm \d\ds \([23]\)\.zip", n)
                                       for n in added), added
        kept = []
        for name in added:
            with zipfile.ZipFile(folder / name) as archive:
                assert archive.testzip() is None
                kept += [archive.read(n) for n in archive.namelist()]
        # The copy from before the update and the one the first item put in place.
        assert sorted(kept) == [b"sistema novo", b"sistema velho"], kept
        quit_program(session, process)
    finally:
        site.stop()


def test_install_new_version_and_an_archive_without_the_item(session):
    install({})
    site = UpdateSite(session)
    try:
        site.put("arquivos/Sistema.zip", zipped({"Sistema.exe": b"sistema novo", "dados/base.fdb": b"base"}))
        # The archive holds another name than the list's.
        site.put("arquivos/Errado.zip", zipped({"Outro.exe": b"outro"}))
        process = start(session, site, [("{host}/arquivos/Sistema.zip", "Sistema.exe")])
        # A fresh install: everything is checked and extracted straight into the product folder.
        session.driver("click", FORM, "name=rbInstalacao")
        assert [line.split("\t")[0] for line in session.driver("items", FORM, LIST)] == ["1"]
        session.driver("click", FORM, "name=SpeedButton5")
        assert messages_until_end(session) == ["Fim do procedimento!"]
        assert (product() / "Sistema.exe").read_bytes() == b"sistema novo"
        assert (product() / "dados" / "base.fdb").read_bytes() == b"base"
        assert not (product() / "Sistema.zip").exists()
        assert not (product() / "Backup_Arquivos").exists()
        quit_program(session, process)

        (product() / "Errado.exe").write_bytes(b"instalado")
        process = start(session, site, [("{host}/arquivos/Errado.zip", "Errado.exe")])
        choose(session, "rbAtualizacao", "Produção", [0])
        session.driver("click", FORM, "name=SpeedButton5")
        # Nothing to move: the installed copy is not even backed up.
        seen = messages_until_end(session, {"Erro ao tentar": "update-archive-without-item"})
        assert seen == ['Aviso: Erro ao tentar descompctar o arquivo!\n\nO arquivo baixado "Errado.zip" não contém '
                        '"Errado.exe". A cópia instalada foi mantida.', "Fim do procedimento!"], seen
        target = product() / "Errado.exe"
        assert target.read_bytes() == b"instalado"
        assert not list(product().glob("~*"))
        assert not list((product() / "Backup_Arquivos").glob("*"))
        quit_program(session, process)
    finally:
        site.stop()


if __name__ == "__main__":
    e2e.run_tests("e2e_updater_update", [test_update_production_file_and_folder,
                                         test_homologation_renames_lower_case_exe,
                                         test_download_only_and_faults_of_the_host,
                                         test_missing_file_in_client_mode_shows_nothing,
                                         test_pause_play_and_cancel,
                                         test_backups_in_the_same_second_each_keep_their_copy,
                                         test_install_new_version_and_an_archive_without_the_item])
