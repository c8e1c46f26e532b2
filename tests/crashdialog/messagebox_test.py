"""The message-box style exception dialog of a real fault, driven from outside like a user: its
layout with and without sending, valid and invalid e-mail addresses, the buttons, Escape,
auto-close (also while "Invalid email." asks), the custom button's event and the link that opens
the detailed dialog; screenshots of each look."""
import pathlib
import re
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "lib"))
import e2e  # noqa: E402
from dialog_probe import DIALOG, Probe as DialogProbe, drv, ini_file  # noqa: E402

INVALID = "class=#32770;caption=Error."
EMAIL = "class=Edit;id=111"
REPRODUCE = "class=Edit;id=109"
SEND, RIGHT, CUSTOM = "1000", "1001", "1002"
# Sending through SMTP offers the e-mail field; log switch 1 asks what the user was doing.
SENDING = ["kind=2", "mail=2", "log=50"]
REPORT_EMAIL = "3.3 Email"


def Probe(session, name, *args):
    return DialogProbe(session, name, *args, prefix="msgbox-")


def forget_ini():
    ini = ini_file()
    if ini:
        ini.unlink()


def kept_email():
    ini = ini_file()
    if not ini:
        return None
    lines = ini.read_text(encoding="cp1252").splitlines()
    if "[User]" not in lines:
        return None
    for line in lines[lines.index("[User]") + 1:]:
        if line.startswith("["):
            return None
        if line.startswith("Email="):
            return line[len("Email="):]
    return None


def email_value(line):
    """The value of a report's e-mail line, which must keep its label and ": "."""
    assert line.lstrip().startswith(REPORT_EMAIL) and " : " in line, line
    return line.split(" : ", 1)[1]


def test_layout_without_sending(session):
    # The program's own options: no delivery configured, the link on.
    probe = Probe(session, "no-delivery", "kind=2")
    title = drv(session, "text", DIALOG, "id=102")
    assert title == ["The application has encountered a problem. We are sorry for the inconvenience."], title
    assert "Access violation" in drv(session, "text", DIALOG, "id=103")[0]
    for control, shown in [("id=104", "0"), ("id=105", "0"), ("id=106", "0"), ("id=107", "1"), ("id=108", "0"),
                           (REPRODUCE, "0"), ("id=110", "0"), (EMAIL, "0"), ("class=Button;id=1000", "0"),
                           ("class=Button;id=1002", "0"), ("class=Button;id=1001", "1")]:
        assert drv(session, "visible", DIALOG, control) == [shown], control
    assert drv(session, "text", DIALOG, "class=Button;id=1001") == ["&OK"]
    assert drv(session, "text", DIALOG, "id=107") == ["To see what data the error report contains, "]
    session.screenshot("msgbox-no-delivery", DIALOG)
    drv(session, "press", DIALOG, RIGHT)
    result = probe.finish()
    assert result["Shown"] == "2" and result["DialogType"] == "0" and result["DialogFailed"] == "0", result
    assert result["SendChosen"] == "0" and result["CancelChosen"] == "0", result


def test_send_with_a_valid_address(session):
    forget_ini()
    probe = Probe(session, "send", *SENDING, "errors=5", "threshold=3", "terminate=2", "reproduce=Abri o m\u00f3dulo")
    for control, text in [("id=104", "Restart application."), ("id=105", "Please tell us about this problem."),
                          ("id=108", "What were you doing when the problem happened (optional)?"),
                          (REPRODUCE, "Abri o m\u00f3dulo"), ("id=110", "Email address (optional): "),
                          ("class=Button;id=1000", "&Send Error Report"), ("class=Button;id=1001", "&Don't Send")]:
        assert drv(session, "text", DIALOG, control) == [text], control
        assert drv(session, "visible", DIALOG, control) == ["1"], control
    drv(session, "settext", DIALOG, EMAIL, "  ana@farm\u00e1cia.com.br ")
    drv(session, "settext", DIALOG, REPRODUCE, "Cliquei em \u201cAtualiza\u00e7\u00e3o\u201d")
    drv(session, "click", DIALOG, "id=104")
    session.screenshot("msgbox-sending", DIALOG)
    drv(session, "press", DIALOG, SEND)
    result = probe.finish()
    address = "ana@farm\u00e1cia.com.br"
    assert result["SendChosen"] == "1" and result["TerminateChosen"] == "1" and result["CancelChosen"] == "0", result
    assert result["UserEmail"] == address and result["SenderAddress"] == address, result
    assert result["ReproduceText"] == "Cliquei em \u201cAtualiza\u00e7\u00e3o\u201d", result
    for key in ("ReportEmail", "HeaderEmail"):
        assert email_value(result[key]) == address, (key, result[key])
    assert kept_email() == address, ini_file()
    # The next showing offers the kept address.
    probe = Probe(session, "kept", *SENDING)
    assert drv(session, "text", DIALOG, EMAIL) == [address]
    drv(session, "press", DIALOG, RIGHT)
    result = probe.finish()
    assert result["SendChosen"] == "0" and result["TerminateChosen"] == "0", result


def test_an_erased_address_is_taken_out(session):
    # The kept address fills the field; the user empties it and sends: it leaves the report,
    # the file and the next showing.
    forget_ini()
    probe = Probe(session, "keep-for-erase", *SENDING)
    drv(session, "settext", DIALOG, EMAIL, "ana@farmacia.com.br")
    drv(session, "press", DIALOG, SEND)
    probe.finish()
    assert kept_email() == "ana@farmacia.com.br", ini_file()
    probe = Probe(session, "erase", *SENDING)
    assert drv(session, "text", DIALOG, EMAIL) == ["ana@farmacia.com.br"]
    drv(session, "settext", DIALOG, EMAIL, "  ")
    drv(session, "press", DIALOG, SEND)
    result = probe.finish()
    assert result["SendChosen"] == "1" and result["UserEmail"] == "", result
    for key in ("ReportEmail", "HeaderEmail"):
        assert email_value(result[key]) == "", (key, result[key])
    assert kept_email() in (None, ""), ini_file()
    probe = Probe(session, "after-erase", *SENDING)
    assert drv(session, "text", DIALOG, EMAIL) in ([], [""])
    drv(session, "press", DIALOG, RIGHT)
    probe.finish()


def test_the_facility_exports_the_report_the_dialog_left(session):
    # Through the running facility: after the dialog the report it exports (and puts in the
    # environment) holds the address the user entered, then erased, and the program's custom data.
    forget_ini()
    for name, typed in [("export-typed", "ana@farmacia.com.br"), ("export-erased", "")]:
        probe = Probe(session, name, "handler=1", "kind=2", "mail=2", "data=Loja=Central")
        drv(session, "settext", DIALOG, EMAIL, typed)
        drv(session, "press", DIALOG, RIGHT)
        result = probe.finish()
        for key in ("ExportedEmail", "EnvironmentEmail"):
            assert email_value(result[key]) == typed, (name, key, result)
        assert result["ExportedData"] == "1", (name, result)
        assert kept_email() in ((typed,) if typed else (None, "")), ini_file()


def wait_invalid_box(session):
    assert drv(session, "wait", INVALID) == ["Error."]
    assert drv(session, "text", INVALID) == ["Invalid email."]


def test_invalid_addresses_are_refused(session):
    forget_ini()
    probe = Probe(session, "invalid", *SENDING)
    # Each is refused and the dialog stays open with the address to mend.
    for number, address in enumerate(["ana@farmacia", "ana.farmacia.com", "ana silva@farmacia.com",
                                      "<ana@farmacia.com>", "Ana <ana@farmacia.com>"]):
        drv(session, "settext", DIALOG, EMAIL, address)
        drv(session, "press", DIALOG, SEND)
        wait_invalid_box(session)
        if number == 0:
            session.screenshot("msgbox-invalid-email", INVALID)
        drv(session, "press", INVALID, "OK")
        drv(session, "gone", INVALID)
        assert drv(session, "text", DIALOG, EMAIL) == [address], address
    # An empty field is taken and leaves the kept address alone.
    drv(session, "settext", DIALOG, EMAIL, "")
    drv(session, "press", DIALOG, SEND)
    result = probe.finish()
    assert result["SendChosen"] == "1" and "SenderAddress" not in result, result
    assert email_value(result["ReportEmail"]) == "user@example.test", result
    assert kept_email() is None, ini_file()


def test_escape_and_auto_close_drop_an_invalid_address(session):
    forget_ini()
    cases = [
        # name, probe options, what ends the dialog
        ("escape", [], "escape"),
        ("auto-close", ["autoclose=2"], None),
        # The user asked to send: "Invalid email." asks, and nobody answers.
        ("auto-close-asking", ["autoclose=3"], SEND),
    ]
    for name, options, action in cases:
        started = time.monotonic()
        probe = Probe(session, name, *SENDING, *options)
        drv(session, "settext", DIALOG, EMAIL, "ana@farmacia")
        if action == "escape":
            drv(session, "key", DIALOG, "class=Button;id=1001", "27")
        elif action:
            drv(session, "press", DIALOG, action)
            wait_invalid_box(session)
        drv(session, "gone", DIALOG, "20000")
        result = probe.finish()
        if action != "escape":
            assert time.monotonic() - started >= 2, name
        assert result["DialogType"] == "0" and result["DialogFailed"] == "0", (name, result)
        assert result["UserEmail"] == "" and "SenderAddress" not in result, (name, result)
        assert email_value(result["ReportEmail"]) == "user@example.test", (name, result)
        assert kept_email() is None, (name, ini_file())
        expected_cancel = "1" if action == "escape" else "0"
        assert result["CancelChosen"] == expected_cancel, (name, result)
        if action == "escape":
            assert result["SendChosen"] == "0", result


def test_buttons_and_the_send_choice(session):
    cases = [
        # name, probe options, key or button, expected flags
        ("dont-send", ["kind=2", "mail=1"], RIGHT, {"SendChosen": "0", "CancelChosen": "0"}),
        # Sending configured but not offered (dialog switch 7 off): OK leaves the handler's choice.
        ("not-offered-ok", ["kind=2", "mail=2", "switches=271"], RIGHT, {"SendChosen": "1", "CancelChosen": "0"}),
        ("not-offered-escape", ["kind=2", "mail=2", "switches=271"], "escape", {"SendChosen": "0", "CancelChosen": "1"}),
        ("close", ["kind=2", "mail=2"], "close", {"SendChosen": "1", "CancelChosen": "0"}),
    ]
    for name, options, action, expected in cases:
        probe = Probe(session, name, *options)
        if name == "dont-send":
            # The mail client asks for the address itself.
            assert drv(session, "visible", DIALOG, EMAIL) == ["0"]
            assert drv(session, "visible", DIALOG, "class=Button;id=1000") == ["1"]
        if name.startswith("not-offered"):
            assert drv(session, "text", DIALOG, "class=Button;id=1001") == ["&OK"]
            assert drv(session, "visible", DIALOG, "class=Button;id=1000") == ["0"]
        if action == "escape":
            drv(session, "key", DIALOG, "class=Button;id=1001", "27")
        elif action == "close":
            drv(session, "close", DIALOG)
        else:
            drv(session, "press", DIALOG, action)
        result = probe.finish()
        for key, value in expected.items():
            assert result.get(key) == value, (name, key, result)


def test_custom_button_event(session):
    # A handler of the custom-button event closes the dialog; without one it stays.
    for name, options, closes in [("custom-stays", [], False), ("custom-closes", ["customclose=1"], True)]:
        probe = Probe(session, name, *SENDING, "switches=911", *options)
        assert drv(session, "text", DIALOG, "class=Button;id=1002") == ["&Help"]
        if name == "custom-stays":
            session.screenshot("msgbox-custom-button", DIALOG)
        drv(session, "press", DIALOG, CUSTOM)
        if closes:
            drv(session, "gone", DIALOG)
        else:
            time.sleep(0.5)
            assert drv(session, "visible", DIALOG, "class=Button;id=1002") == ["1"]
            drv(session, "press", DIALOG, RIGHT)
        result = probe.finish()
        assert "CustomButton" in result and result["DialogType"] == "0", (name, result)


def test_link_opens_the_detailed_dialog(session):
    probe = Probe(session, "link", "kind=2")
    # Beside the link nothing happens.
    drv(session, "clickbeside", DIALOG, "id=107", "200")
    time.sleep(0.5)
    assert drv(session, "visible", DIALOG, "id=107") == ["1"]
    drv(session, "clickbeside", DIALOG, "id=107", "10")
    deadline = time.monotonic() + 10
    while drv(session, "visible", DIALOG, "id=1000") != ["1"]:
        assert time.monotonic() < deadline, "no detailed dialog"
        time.sleep(0.1)
    # Opened in its detailed view, without a Details button.
    assert drv(session, "visible", DIALOG, "class=Button;id=104") == ["0"]
    session.screenshot("msgbox-link-detailed", DIALOG)
    drv(session, "press", DIALOG, "102")
    result = probe.finish()
    assert result["Shown"] == "2,3" and result["DialogType"] == "0", result


def test_plain_message_box(session):
    # Dialog type 1: the system's message box with the exception message.
    probe = Probe(session, "plain", "kind=1", "mail=2")
    message = drv(session, "text", DIALOG)
    assert message and message[0].startswith("Access violation at address"), message
    session.screenshot("msgbox-plain", DIALOG)
    drv(session, "press", DIALOG, "OK")
    result = probe.finish()
    assert result["Shown"] == "1" and result["DialogType"] == "0", result
    assert result["SendChosen"] == "1" and result["CancelChosen"] == "0", result


# The themed caption as the screen shows it: the band's outer rows in its first colour, framed,
# inside a grey border (red, green, blue; active caption).
THEMED_BAND, THEMED_FRAME, THEMED_BORDER = (130, 155, 194), (64, 64, 64), (128, 128, 128)


def caption_colours(session, shot):
    """Pixel counts by colour of the dialog's top 30 rows in the screenshot."""
    left, top, right, _bottom = map(int, drv(session, "rect", DIALOG)[0].split()[:4])
    histogram = subprocess.run(["convert", str(shot), "-crop", f"{right - left}x30+{left}+{top}", "+repage",
                                "-format", "%c", "histogram:info:-"], capture_output=True, text=True,
                               check=True).stdout
    colours = {}
    for count, red, green, blue in re.findall(r"^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", histogram, re.M):
        colour = (int(red), int(green), int(blue))
        colours[colour] = colours.get(colour, 0) + int(count)
    return colours, right - left


def test_themed_look(session):
    # The dialog paints its own caption with the themed look, and leaves the system's otherwise.
    for name, switches, themed in [("themed", 399 | 64, True), ("unthemed", 399, False)]:
        probe = Probe(session, name, *SENDING, f"switches={switches}")
        shot = session.screenshot(f"msgbox-{name}", DIALOG)
        colours, width = caption_colours(session, shot)
        drv(session, "press", DIALOG, RIGHT)
        probe.finish()
        if themed:
            # At least the band's two outer rows, the frame around the window and the border strips.
            assert colours.get(THEMED_BAND, 0) >= 2 * (width - 20), (name, sorted(colours.items())[:20])
            assert colours.get(THEMED_FRAME, 0) >= width and colours.get(THEMED_BORDER, 0) >= width, (name, colours)
        else:
            assert THEMED_BAND not in colours, (name, colours)


if __name__ == "__main__":
    e2e.run_tests("crash_msgbox_e2e", [
        test_layout_without_sending,
        test_send_with_a_valid_address,
        test_an_erased_address_is_taken_out,
        test_the_facility_exports_the_report_the_dialog_left,
        test_invalid_addresses_are_refused,
        test_escape_and_auto_close_drop_an_invalid_address,
        test_buttons_and_the_send_choice,
        test_custom_button_event,
        test_link_opens_the_detailed_dialog,
        test_plain_message_box,
        test_themed_look,
    ])
