"""Web-server programs that fail halfway through their page, checked from outside:

  web_peers.py --outbox OUTBOX -- python3 check_web_capture.py CGI_CRASH ISAPI_SERVER ISAPI_CRASH OUTBOX

The CGI program (web_crash_cgi) runs as a web server starts one (REQUEST_METHOD set, the answer
read from its standard output); the ISAPI extension (isapi_crash) runs inside isapi_server, which
plays its server and prints what the extension sends its client. Either client must get the half
page the program wrote, then the facility's error page: a response head read by Python's header
parser with Content-Length equal to the page, the page read by Python's HTML parser. With the
whole report shown (dialog kind 2) the page holds the report with the failing routine; without a
dialog (kind 0) it holds the failure's message alone. Either way the report goes to the web peers'
upload page, and its archive (read by zipfile) carries LastHTMLPage.html: exactly what the program
wrote before it failed, not the facility's error page."""
import email.parser
import html.parser
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

CGI_HALF_PAGE = (b"Content-Type: text/html\r\n\r\n"
                 b"<html><head><title>Pedidos</title></head><body>\r\n"
                 b"<h1>Pedidos do dia</h1>\r\n<table>\r\n<tr><td>1001</td><td>Dipirona 500 mg</td></tr>\r\n<tr><td>")
ISAPI_HALF_PAGE = b"<html><head><title>Estoque</title></head><body>\r\n<h1>Estoque</h1>\r\n<ul>\r\n<li>Amoxicilina"
INTRO = "Ocorreu um erro durante a execu\u00e7\u00e3o do programa."


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


class PageText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_data(self, data):
        self.parts.append(data)


def page_text(head_bytes, body, where, status_field):
    head = email.parser.BytesHeaderParser().parsebytes(head_bytes + b"\r\n\r\n")
    if (status_field and head["Status"] != "500 Error") or head.get_content_type() != "text/html":
        fail(f"{where}: head {dict(head)}")
    if int(head["Content-Length"]) != len(body):
        fail(f"{where}: Content-Length {head['Content-Length']} for a page of {len(body)} bytes")
    page = PageText()
    page.feed(body.decode("cp1252"))
    return "".join(page.parts).replace("\xa0", " ")


def cgi_error_page(raw, where):
    """The CGI client's answer: the half page, then the error page with its CGI head."""
    if not raw.startswith(CGI_HALF_PAGE):
        fail(f"{where}: the client did not get the half page first: {raw[:200]!r}")
    head, sep, body = raw[len(CGI_HALF_PAGE):].partition(b"\r\n\r\n")
    if not sep:
        fail(f"{where}: no error page after the half page: {raw[-200:]!r}")
    return page_text(head, body, where, True)


def isapi_error_page(raw, where):
    """The ISAPI client's answer, piece by piece: the half page, the error page's head, its page."""
    pieces = []
    while raw:
        line, _, raw = raw.partition(b"\n")
        kind, _, arg = line.decode("latin-1").partition(" ")
        if kind == "BODY":
            pieces.append(("BODY", raw[:int(arg)]))
            raw = raw[int(arg):]
        elif kind == "HEADER":
            head, sep, raw = raw.partition(b"\r\n\r\n")
            pieces.append(("HEADER", arg, head))
        else:
            fail(f"{where}: unexpected server output {line!r}")
    if len(pieces) != 3 or pieces[0] != ("BODY", ISAPI_HALF_PAGE) or pieces[1][0] != "HEADER" or pieces[2][0] != "BODY":
        fail(f"{where}: the client got {[p[:2] if p[0] == 'HEADER' else (p[0], p[1][:80]) for p in pieces]}")
    if pieces[1][1] != "500 Error":
        fail(f"{where}: status {pieces[1][1]!r}")
    return page_text(pieces[1][2], pieces[2][1], where, False)


def check_page(text, mode, where):
    if INTRO not in text:
        fail(f"{where}: the page lacks the introduction: {text[:300]!r}")
    shows_report = "ReadNull" in text and "EAccessViolation" in text
    if mode == "report" and not shows_report:
        fail(f"{where}: the page does not show the report: {text[:600]!r}")
    if mode == "message" and (shows_report or "ccess violation" not in text):
        fail(f"{where}: the page is not the failure's message: {text[:600]!r}")


def check_upload(outbox, upload, half_page, where):
    data = pathlib.Path(outbox) / upload / "file.el_upload_file_0.data"
    if not data.exists():
        fail(f"{where}: no report was uploaded")
    archive = zipfile.ZipFile(io.BytesIO(data.read_bytes()))
    if archive.testzip() is not None:
        fail(f"{where}: the report's archive is damaged")
    pages = [name for name in archive.namelist() if re.match(r"LastHTMLPage.*\.html$", name)]
    if len(pages) != 1 or archive.read(pages[0]) != half_page:
        fail(f"{where}: the archive's captured page: {archive.namelist()} "
             f"{archive.read(pages[0])[:200] if pages else b''!r}")
    data.unlink()


def check_kept_page(folder, half_page, where):
    """A CGI program's captured page stays in its report folder after the delivery."""
    temp = (pathlib.Path(folder) / "temp.txt").read_text()
    unix = subprocess.run(["winepath", "-u", temp], capture_output=True, text=True, check=True).stdout.strip()
    page = pathlib.Path(unix) / "LastHTMLPage.html"
    if not page.exists() or page.read_bytes() != half_page:
        fail(f"{where}: the captured page is not kept in {unix}: "
             f"{sorted(p.name for p in pathlib.Path(unix).glob('*')) if pathlib.Path(unix).exists() else 'no folder'}")
    shutil.rmtree(unix, ignore_errors=True)


def main():
    cgi, server, extension, outbox = sys.argv[1:5]
    port = os.environ["WEB_PEER_HTTP_PORT"]
    plain = {k: v for k, v in os.environ.items() if k != "REQUEST_METHOD"}
    for mode in ("report", "message"):
        with tempfile.TemporaryDirectory() as folder:
            where = f"CGI, {mode}"
            env = {**plain, "REQUEST_METHOD": "GET", "QUERY_STRING": "dia=hoje"}
            result = subprocess.run(["wine", cgi, winpath(folder), mode, port], capture_output=True, timeout=300,
                                    env=env)
            check_page(cgi_error_page(result.stdout, where), mode, where)
            if not any(pathlib.Path(folder).glob("*.elf")):
                fail(f"{where}: no log written")
            check_upload(outbox, "cgi_upload.php", CGI_HALF_PAGE, where)
            check_kept_page(folder, CGI_HALF_PAGE, where)

        with tempfile.TemporaryDirectory() as folder:
            where = f"ISAPI, {mode}"
            env = {**plain, "ISAPI_CRASH_FOLDER": winpath(folder), "ISAPI_CRASH_PORT": port, "ISAPI_CRASH_MODE": mode}
            result = subprocess.run(["wine", server, winpath(extension)], capture_output=True, timeout=300, env=env)
            check_page(isapi_error_page(result.stdout, where), mode, where)
            if not any(pathlib.Path(folder).glob("*.elf")):
                fail(f"{where}: no log written")
            check_upload(outbox, "isapi_upload.php", ISAPI_HALF_PAGE, where)
    # A failure once the request is answered (the extension ends with the server) has no client:
    # nothing more goes to the request's callbacks, which the server may have reused.
    with tempfile.TemporaryDirectory() as folder:
        where = "ISAPI, after the request"
        env = {**plain, "ISAPI_CRASH_FOLDER": winpath(folder), "ISAPI_CRASH_PORT": port, "ISAPI_CRASH_MODE": "after"}
        result = subprocess.run(["wine", server, winpath(extension)], capture_output=True, timeout=300, env=env)
        end = b"</li>\r\n</ul>\r\n</body></html>"
        expected = b"BODY %d\n%sBODY %d\n%s" % (len(ISAPI_HALF_PAGE), ISAPI_HALF_PAGE, len(end), end)
        if result.stdout != expected:
            fail(f"{where}: the server got {result.stdout[-300:]!r}")
        if not any(pathlib.Path(folder).glob("*.elf")):
            fail(f"{where}: the failure was not reported")
    print("web capture: half pages, error pages and captured pages as expected")


if __name__ == "__main__":
    main()
