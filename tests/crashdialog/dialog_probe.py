"""The dialog probe as both dialog tests drive it: started with its arguments, the exception
dialog awaited, and the choices it wrote read back once it ends."""
import os
import pathlib

DIALOG = "class=#32770;caption=Error occurred"


class Probe:
    """dialog: the exception dialog is awaited; exe: the probe's windowed build, or its console
    build."""
    def __init__(self, session, name, *args, prefix="", dialog=True, exe="dialog_probe.exe"):
        self.session = session
        self.result = session.work / f"{prefix}{name}.txt"
        self.result.unlink(missing_ok=True)
        self.process = session.start(session.bin / exe, ["out=Z:" + str(self.result).replace("/", "\\"), *args])
        if dialog:
            assert session.driver("wait", DIALOG) == ["Error occurred"], name

    def finish(self):
        assert self.session.wait_exit(self.process, timeout=30) == 0
        lines = self.result.read_bytes().decode("cp1252").split("\r\n")
        return dict(line.split("=", 1) if "=" in line else (line, "") for line in lines if line)


def drv(session, *args):
    return session.driver(*args)


def ini_file():
    found = list(pathlib.Path(os.environ["WINEPREFIX"], "drive_c").rglob("DazideRud.ini"))
    return found[0] if found else None
