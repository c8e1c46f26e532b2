#!/usr/bin/python3
"""A seed of the log reader's fuzz target whose call stack names are enciphered, as a module's
names are in a report when they could not be read: "?" and the Base64 of the cipher text, a unit
marked "p" when its module's names are kept that way. The log is logseeds/tagged.log (a report of
the probe program) with its names enciphered under "secret", the password the target reads logs
of an odd length with.

  make_log_seeds.py        writes logseeds/enciphered-names.log
"""
import base64
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[2] / "tools"))
import vddata  # noqa: E402  the build step's cipher of names

PASSWORD = "secret"


def hidden(name, unit_mark=""):
    cipher = vddata.Cipher(PASSWORD).encipher(name.encode("cp1252"))
    return "?" + unit_mark + base64.b64encode(cipher).decode("ascii")


def main():
    lines = (HERE / "logseeds" / "tagged.log").read_bytes().decode("cp1252").split("\r\n")
    out = []
    for line in lines:
        cells = line.split("|")
        # A stack row: |address|module|unit|class|procedure|line|
        if len(cells) == 8 and cells[1].strip().isalnum() and len(cells[1].strip()) == 8:
            unit, klass, procedure = (c.strip() for c in cells[3:6])
            cells[3] = hidden(unit.rsplit(".", 1)[0], "p")
            cells[4] = hidden(klass) if klass else ""
            cells[5] = hidden(procedure)
            line = "|".join(cells)
        out.append(line)
    text = "\r\n".join(out)
    if len(text) % 2 == 0:
        text += " "  # the target reads names with the password only for odd lengths
    (HERE / "logseeds" / "enciphered-names.log").write_bytes(text.encode("cp1252"))


if __name__ == "__main__":
    main()
