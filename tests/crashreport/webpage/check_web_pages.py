"""Error pages of web-server programs, checked from outside:

  check_web_pages.py CGI_PROBE WINCGI_PROBE

The console probe run as a CGI program (REQUEST_METHOD set) must write a response head and an
HTML page to its standard output: the head read by Python's HTTP header parser, Content-Length
equal to the body, the page read by Python's HTML parser with the report's text intact. Without
REQUEST_METHOD it is no web program and writes nothing. The windowed probe, given a Win-CGI
request file, writes the same response into the request's output file; request files that are too
large, lack a request method or name no output file are no request."""
import email.parser
import html.parser
import os
import pathlib
import subprocess
import sys
import tempfile

REPORT = ("An error has occurred.\r\n\r\nException: EAccessViolation <b>&\"Acesso\"</b>  negado;\r\n"
          "Fun\u00e7\u00e3o: Main|x=1")


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def run(probe, *args, env=None):
    return subprocess.run(["wine", probe, *args], capture_output=True, timeout=120,
                          env={**os.environ, **(env or {})})


class PageText(html.parser.HTMLParser):
    """The page's text with entities decoded (each <br> stands before the line end it shows)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.title, self.buttons, self._in_title = [], "", 0, False

    def handle_starttag(self, tag, attrs):
        self._in_title = tag == "title"
        if tag == "input" and dict(attrs).get("value") == "Ok":
            self.buttons += 1

    def handle_endtag(self, tag):
        self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        else:
            self.text.append(data)


def check_response(raw, where, cgi_status=True):
    head_bytes, sep, body = raw.partition(b"\r\n\r\n")
    if not sep:
        fail(f"{where}: no blank line after the head: {raw[:200]!r}")
    head = email.parser.BytesHeaderParser().parsebytes(head_bytes + b"\r\n\r\n")
    if cgi_status and head["Status"] != "500 Error":
        fail(f"{where}: status {head['Status']!r}")
    content_type = head.get_content_type(), head.get_content_charset()
    if content_type != ("text/html", "windows-1252"):
        fail(f"{where}: content type {content_type}")
    if int(head["Content-Length"]) != len(body):
        fail(f"{where}: Content-Length {head['Content-Length']} for a body of {len(body)} bytes")
    page = PageText()
    page.feed(body.decode("cp1252"))
    text = "".join(page.text).replace("\xa0", " ")
    if REPORT not in text:
        fail(f"{where}: report text not intact in {text!r}")
    if page.title != "Ocorreu um erro" or page.buttons != 1:
        fail(f"{where}: title {page.title!r}, {page.buttons} Ok buttons")
    if not body.rstrip().endswith(b"-->") or b"<!-- DazideRud ID: " not in body:
        fail(f"{where}: no identifier comment at the end")


def main():
    cgi, wincgi = sys.argv[1], sys.argv[2]

    result = run(cgi, env={"REQUEST_METHOD": "GET"})
    if result.returncode != 0:
        fail(f"CGI probe ended with {result.returncode}: {result.stderr[-500:]!r}")
    check_response(result.stdout, "CGI")
    env = {k: v for k, v in os.environ.items() if k != "REQUEST_METHOD"}
    result = subprocess.run(["wine", cgi], capture_output=True, timeout=120, env=env)
    if result.returncode != 1 or result.stdout:
        fail(f"no request: exit {result.returncode}, output {result.stdout[:100]!r}")

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        output = folder / "saida.htm"
        named = folder / "named.htm"
        requests = {
            "third argument": ("[CGI]\r\nRequest Method=POST\r\n", [output]),
            "output file of the request": (f"[CGI]\r\nRequest Method=GET\r\n[System]\r\nOutput File={winpath(named)}\r\n",
                                           []),
        }
        for where, (ini, extra) in requests.items():
            request = folder / "pedido.ini"
            request.write_text(ini, encoding="cp1252")
            target = extra[0] if extra else named
            target.write_bytes(b"stale content that is longer than nothing" * 200)
            args = [winpath(request), "unused"] + [winpath(p) for p in extra]
            result = run(wincgi, *args)
            if result.returncode != 0:
                fail(f"Win-CGI, {where}: exit {result.returncode}, {result.stderr[-300:]!r}")
            check_response(target.read_bytes(), f"Win-CGI, {where}")

        refused = {
            "request file above 100 KiB": "[CGI]\r\nRequest Method=GET\r\n;" + "x" * 102400 + "\r\n",
            "no request method": "[CGI]\r\nOther=1\r\n",
        }
        for where, ini in refused.items():
            request = folder / "pedido.ini"
            request.write_text(ini, encoding="cp1252")
            output.write_bytes(b"kept")
            result = run(wincgi, winpath(request), "unused", winpath(output))
            if result.returncode != 1 or output.read_bytes() != b"kept":
                fail(f"Win-CGI, {where}: exit {result.returncode}, output {output.read_bytes()[:40]!r}")
        result = run(wincgi, winpath(folder / "pedido.ini"), "unused", winpath(folder / "missing.htm"))
        if result.returncode != 1:
            fail(f"Win-CGI, output file missing: exit {result.returncode}")
    print("web pages: CGI and Win-CGI responses as expected")


if __name__ == "__main__":
    main()
