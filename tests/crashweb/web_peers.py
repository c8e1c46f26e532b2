#!/usr/bin/python3
"""Runs a command beside the web peers of the upload and web-client tests, all on loopback, and
stops them at its end.

  web_peers.py --outbox DIR -- command [args...]

Peers, their ports handed over in the environment:
- WEB_PEER_HTTP_PORT: werkzeug's server on 127.0.0.1, and the same site on 127.0.0.2 (the other
  host of cross-host redirects) at the same port;
- WEB_PEER_HTTPS_PORT: the same site over TLS with a self-signed certificate made at start;
- WEB_PEER_PROXY_PORT: tinyproxy asking for Basic credentials (407) as PROXY_LOGIN;
- WEB_PEER_FTP_PORT: pyftpdlib with FTP_LOGIN (writes into DIR/ftp) and a user allowed only to
  read; WEB_PEER_FTP_ACTIVE_PORT: the same server refusing passive mode; WEB_PEER_FTP_FULL_PORT:
  one that refuses each file after its transfer (552, its disk full).

The site records every request in DIR/<path with "/" as "_">/: method, query, authorization,
via, cookie, field.NAME, fields (the names of the fields posted, in order, one a line),
file.NAME.filename and file.NAME.data (the multipart body read by
werkzeug's parser), and answers by its first path segment (see Site.answer).

The command runs under `unshare -m` with a resolv.conf naming only 127.0.0.1 bind-mounted over
/etc/resolv.conf, so that no lookup leaves the machine. The exit status is the command's.
"""
import argparse
import base64
import fcntl
import logging
import os
import pathlib
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import ThreadedFTPServer
from werkzeug.serving import make_server
from werkzeug.wrappers import Request, Response

SITE_LOGIN = ("siteuser", "p@ss:w/rd")
PROXY_LOGIN = ("proxyuser", "proxypass")
FTP_LOGIN = ("ftpuser", "ftppass")
FTP_READER = ("reader", "reader")
OTHER_HOST = "127.0.0.2"
LOCK_FILE = "/tmp/quintara-web-peers.lock"


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Site:
    """The web site: records each request, then answers as its path asks."""

    def __init__(self, outbox, port):
        self.outbox = pathlib.Path(outbox)
        self.port = port
        self.lock = threading.Lock()

    def record(self, request):
        folder = self.outbox / (re.sub(r"[^A-Za-z0-9.-]", "_", request.path.strip("/")) or "root")
        with self.lock:
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir(parents=True)
            items = {
                "method": request.method,
                "query": request.query_string.decode("latin-1"),
                "authorization": request.headers.get("Authorization", ""),
                "via": request.headers.get("Via", ""),
                "cookie": request.headers.get("Cookie", ""),
                "host": request.host,
                "content_type": request.headers.get("Content-Type", ""),
            }
            for name, value in items.items():
                (folder / name).write_bytes(value.encode("latin-1"))
            for name, value in request.form.items(multi=True):
                (folder / f"field.{name}").write_bytes(value.encode("latin-1"))
            (folder / "fields").write_bytes("".join(f"{name}\n" for name, _ in request.form.items(multi=True))
                                            .encode("latin-1"))
            for name, storage in request.files.items(multi=True):
                (folder / f"file.{name}.filename").write_bytes((storage.filename or "").encode("latin-1"))
                (folder / f"file.{name}.data").write_bytes(storage.read())

    def answer(self, request):
        parts = request.path.strip("/").split("/")
        kind, arg = parts[0], parts[1] if len(parts) > 1 else ""
        base = f"{request.scheme}://{request.host}"
        if kind == "status":  # /status/<code>[/...]: that status
            return Response(f"status {arg}", status=int(arg))
        if kind == "login":  # a page behind Basic credentials
            expected = "Basic " + base64.b64encode(":".join(SITE_LOGIN).encode("latin-1")).decode()
            if request.headers.get("Authorization") != expected:
                return Response("who?", status=401, headers={"WWW-Authenticate": 'Basic realm="site"'})
            return Response("welcome")
        if kind == "hops":  # /hops/<n>: n redirects before the page
            n = int(arg)
            if n == 0:
                return Response("arrived")
            return Response("", status=302, headers={"Location": f"/hops/{n - 1}"})
        if kind == "away":  # to the same path on the other host, which then sends the client back
            return Response("", status=302, headers={"Location": f"http://{OTHER_HOST}:{self.port}/there/{arg}"})
        if kind == "there":
            return Response("", status=303, headers={"Location": f"http://127.0.0.1:{self.port}/back/{arg}"})
        if kind == "held":  # answers once the test creates DIR/release (a minute at most)
            release = self.outbox / "release"
            deadline = time.monotonic() + 60
            while not release.exists() and time.monotonic() < deadline:
                time.sleep(0.02)
            release.unlink(missing_ok=True)
            return Response("released")
        if kind == "moved" and parts[-1] != "landing":  # a POST answered by a redirect to a page beside it
            return Response("", status=302, headers={"Location": "landing"})
        if kind == "refresh":  # a page that sends the client on by its Refresh header
            return Response("wait", headers={"Refresh": "0; url=/refreshed/page.php"})
        if kind == "session":  # a cookie for the whole site, then pages that need it
            return Response("", status=302, headers={"Location": "/member/home.php",
                                                     "Set-Cookie": "sid=abc123; Path=/"})
        if kind == "member":
            if request.cookies.get("sid") != "abc123":
                return Response("no session", status=403)
            return Response("line one\r\nline\ttwo <b>member</b>")
        return Response(f"{request.method} {request.path} ok")

    def __call__(self, environ, start_response):
        request = Request(environ)
        request.max_form_memory_size = 64 << 20
        self.record(request)
        return self.answer(request)(environ, start_response)


class NoPassiveHandler(FTPHandler):
    """A server that answers passive-mode requests as one without it."""
    proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k not in ("PASV", "EPSV")}


class FullDiskHandler(FTPHandler):
    """A server whose disk fills up while a file comes in: it refuses the file after the transfer."""

    def respond(self, resp, logfun=logging.debug):
        if resp.startswith("226"):
            resp = "552 Requested file action aborted: exceeded storage allocation."
        super().respond(resp, logfun)


def make_ftp(folder, handler_class):
    authorizer = DummyAuthorizer()
    authorizer.add_user(*FTP_LOGIN, str(folder), perm="elradfmw")
    authorizer.add_user(*FTP_READER, str(folder), perm="elr")
    handler = type("Handler", (handler_class,), {"authorizer": authorizer, "passive_ports": None})
    # Each server polls its own loop from its own thread: by default they would share one, and two
    # threads serving one loop corrupt a connection's output queue.
    server = ThreadedFTPServer(("127.0.0.1", free_port()), handler, ioloop=IOLoop())
    return server


def start_tinyproxy(work, port):
    conf = work / "tinyproxy.conf"
    conf.write_text(f"""Port {port}
Listen 127.0.0.1
Timeout 30
MaxClients 20
Allow 127.0.0.0/8
BasicAuth {PROXY_LOGIN[0]} {PROXY_LOGIN[1]}
LogLevel Critical
""")
    process = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    wait_for_port("127.0.0.1", port)
    return process


def wait_for_port(host, port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {host}:{port}")


def main():
    logging.disable(logging.WARNING)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser()
    parser.add_argument("--outbox", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    # The other host's address is fixed: one run at a time, other checkouts wait their turn.
    lock = open(LOCK_FILE, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    outbox = pathlib.Path(args.outbox)
    if outbox.exists():
        shutil.rmtree(outbox)
    (outbox / "ftp").mkdir(parents=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="web-peers-"))
    cert, key = work / "cert.pem", work / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=peer.invalid",
                    "-days", "2", "-keyout", str(key), "-out", str(cert)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    servers = []
    for _ in range(20):
        port = free_port()
        try:
            site = Site(outbox, port)
            servers = [make_server("127.0.0.1", port, site, threaded=True),
                       make_server(OTHER_HOST, port, site, threaded=True)]
            break
        except OSError:
            for server in servers:
                server.server_close()
            servers = []
    https_port = free_port()
    servers.append(make_server("127.0.0.1", https_port, Site(outbox, https_port), threaded=True,
                               ssl_context=context))
    ftp = make_ftp(outbox / "ftp", FTPHandler)
    ftp_active = make_ftp(outbox / "ftp", NoPassiveHandler)
    ftp_full = make_ftp(outbox / "ftp", FullDiskHandler)
    proxy_port = free_port()
    proxy = start_tinyproxy(work, proxy_port)
    for server in [*servers, ftp, ftp_active, ftp_full]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    resolver = work / "resolv.conf"
    resolver.write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    try:
        # WinInet's preconfigured access takes a proxy from these: requests must stay on loopback.
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "ftp_proxy",
                                                                        "all_proxy", "no_proxy")}
        env.update(WEB_PEER_HTTP_PORT=str(servers[0].server_port),
                   WEB_PEER_HTTPS_PORT=str(https_port),
                   WEB_PEER_PROXY_PORT=str(proxy_port),
                   WEB_PEER_FTP_PORT=str(ftp.address[1]),
                   WEB_PEER_FTP_ACTIVE_PORT=str(ftp_active.address[1]),
                   WEB_PEER_FTP_FULL_PORT=str(ftp_full.address[1]))
        return subprocess.call(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                'mount --bind "$0" /etc/resolv.conf && exec "$@"', str(resolver), *command], env=env)
    finally:
        proxy.terminate()
        proxy.wait()
        for server in servers:
            server.shutdown()
            server.server_close()
        for server in (ftp, ftp_active, ftp_full):
            server.close_all()
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
