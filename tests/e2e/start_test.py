"""The program starts in the mode its file name chooses, or refuses an unknown name."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from update_site import UpdateSite  # noqa: E402

FORM = "class=TForm1;caption=DownloadTEV"
MESSAGE_BOX = "class=#32770;caption=DownloadTEV"


def test_program_name_chooses_the_page(session):
    cases = [
        # file name, page shown, page hidden
        ("RIDARORUVIZ.EXE", "Panel1", "PanelTEVZip"),
        ("ridaroruviz.exe", "Panel1", "PanelTEVZip"),
        ("VOZEVU.EXE", "PanelTEVZip", "Panel1"),
    ]
    # Each activation fetches the list: the update host serves one, so no message box comes.
    site = UpdateSite(session)
    site.put_list("quintara.txt", [(f"{site.name}/arquivos/Quintara.zip", "Quintara.exe")])
    try:
        for row, (name, shown, hidden) in enumerate(cases):
            exe = session.program_copy(name, f"start-{row}")
            process = session.start(exe, hosts=site.hosts())
            assert session.driver("wait", FORM) == ["DownloadTEV"], f"row {row}"
            assert session.driver("visible", FORM, f"name={shown}") == ["1"], f"row {row}"
            assert session.driver("visible", FORM, f"name={hidden}") == ["0"], f"row {row}"
            if row == 0:
                assert session.driver("text", FORM, "name=Panel3") == ["Atualizando lista de arquivos..."]
                session.screenshot("start-updater", FORM)
            if row == 2:
                session.screenshot("start-zip-tool", FORM)
            # "Sair" of the updater; the zip tool's own "Sair" does nothing, so its window is closed.
            if shown == "Panel1":
                session.driver("click", FORM, "name=SpeedButton3")
            else:
                session.driver("close", FORM)
            assert session.wait_exit(process) == 0, f"row {row}"
    finally:
        site.stop()


def test_unknown_name_is_refused(session):
    exe = session.program_copy("DOWNLOAD.EXE", "start-unknown")
    process = session.start(exe)
    assert session.driver("text", MESSAGE_BOX) == ["Nome da aplicação inválido!"]
    session.screenshot("start-unknown-name", MESSAGE_BOX)
    # The main window never shows.
    assert session.driver("wait", FORM, "500", check=False)[0] == 1
    session.driver("press", MESSAGE_BOX, "OK")
    assert session.wait_exit(process) == 0
    assert session.driver("gone", FORM, "1000", check=False)[0] == 0


if __name__ == "__main__":
    e2e.run_tests("e2e_start", [test_program_name_chooses_the_page, test_unknown_name_is_refused])
