#!/usr/bin/env python3
"""Loopback HTTP update host for the tests and the demo.

Serves the files below --root over HTTP/1.1 (GET and HEAD, one request per connection)
on 127.0.0.1. With --port 0 (the default) the system picks a free port; the chosen port
is printed as the line "PORT <n>" on standard output and, with --port-file, written to
that file (atomically, once the host accepts connections).

Path prefixes make a reply go wrong on purpose. They come first in the path, may be
stacked, and the rest of the path names the file, so that the last segment stays the
file name:
  /__404/<path>         404 Not Found, whether the file exists or not
  /__nolength/<path>    no Content-Length; the body ends when the connection closes
  /__chunked/<path>     chunked transfer coding, chunks of mixed sizes, with chunk
                        extensions and a trailer field
  /__stall=<ms>/<path>  waits <ms> milliseconds before each 64 KiB piece of the body
  /__drop=<n>/<path>    announces the full Content-Length, sends the first <n> bytes of
                        the body (default: half of it) and closes the connection
  /__continue/<path>    an interim "100 Continue" reply before the real one
  /__hugeheader/<path>  1 MiB of header fields before the end of the header
  /__headerline/<path>  one header field line of 1 MiB
  /__headerlines=<n>/<path>  <n> short header field lines (default 10000)
  /__length=<v>/<path>  "Content-Length: <v>" as given (e.g. -1), whatever the body
  /__trickle=<ms>/<path>  sends the body one byte every <ms> milliseconds (default 1000)
  /__silent/<path>      accepts the request and never answers; /__silent=GET/<path> only
                        a GET (a HEAD is answered)
Example: GET /__stall=200/__chunked/files/big.zip

Paths that the program asks for by themselves (its list) cannot carry prefixes: a file
".replies" in the root holds request paths with prefixes, one a line, and a request for a
line's path without its prefixes is answered as that line (e.g. "/__silent/quintara.txt").
It is read at every request. With --log, each request is appended to that file as a line
"METHOD path time" when its answer ends (not served, sent in full, or given up by
the client), the time in seconds since the epoch.

Files missing or outside the root give 404. The host ends by itself when its parent
process ends or after --lifetime seconds (default 3600), so no test leaves it behind.
"""
import argparse
import http.server
import os
import pathlib
import select
import socket
import sys
import threading
import time
import urllib.parse

PIECE = 64 * 1024
CHUNK_SIZES = (1, 1000, 70000, 17, 65536, 3)


class Reply:
    """How the reply to one request is to be sent, from the path's prefixes."""

    def __init__(self, raw_path):
        path = urllib.parse.unquote(urllib.parse.urlsplit(raw_path).path)
        segments = path.lstrip("/").split("/")
        self.not_found = self.no_length = self.chunked = False
        self.interim = self.huge_header = self.header_line = False
        self.header_lines = 0
        self.length = None
        self.stall = 0.0
        self.trickle = 0.0
        self.silent = None
        self.drop_at = None
        while segments and segments[0].startswith("__"):
            name, _, value = segments.pop(0)[2:].partition("=")
            if name == "404":
                self.not_found = True
            elif name == "nolength":
                self.no_length = True
            elif name == "chunked":
                self.chunked = True
            elif name == "stall":
                self.stall = int(value or "1000") / 1000.0
            elif name == "drop":
                self.drop_at = int(value) if value else -1
            elif name == "continue":
                self.interim = True
            elif name == "hugeheader":
                self.huge_header = True
            elif name == "headerline":
                self.header_line = True
            elif name == "headerlines":
                self.header_lines = int(value or "10000")
            elif name == "length":
                self.length = value
            elif name == "trickle":
                self.trickle = int(value or "1000") / 1000.0
            elif name == "silent":
                self.silent = value or "*"
            else:
                self.not_found = True
        self.relative = "/".join(segments)


def with_rule(root, raw_path):
    """The request path as the root's ".replies" file answers it (the path itself when no
    line of that file names it)."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(raw_path).path)
    try:
        rules = (root / ".replies").read_text().split()
    except FileNotFoundError:
        return raw_path
    for rule in rules:
        if Reply(rule).relative == path.lstrip("/") and path != rule:
            return rule
    return raw_path


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = pathlib.Path(".")
    log = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):  # quiet: the tests read their own output
        pass

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        self.close_connection = True
        reply = Reply(with_rule(self.root, self.path))
        try:
            if reply.silent in ("*", self.command):
                self.connection.settimeout(None)
                while self.connection.recv(4096):  # until the client gives up
                    pass
                return
            if reply.interim:
                self.connection.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            target = self.resolve(reply)
            if target is None:
                body = b"not found\n"
                self.connection.sendall(self.header(404, "Not Found", {
                    "Content-Type": "text/plain", "Content-Length": str(len(body))}))
                if send_body:
                    self.connection.sendall(body)
                return
            size = target.stat().st_size
            fields = {"Content-Type": "application/octet-stream"}
            if reply.chunked:
                fields["Transfer-Encoding"] = "chunked"
            elif reply.length is not None:
                fields["Content-Length"] = reply.length
            elif not reply.no_length:
                fields["Content-Length"] = str(size)
            if reply.huge_header:
                filler = "x" * 1000
                for i in range(1024):
                    fields[f"X-Filler-{i}"] = filler
            if reply.header_line:
                fields["X-Long"] = "x" * (1024 * 1024)
            for i in range(reply.header_lines):
                fields[f"X-Line-{i}"] = "x"
            self.connection.sendall(self.header(200, "OK", fields))
            if send_body:
                with open(target, "rb") as file:
                    self.send_body(file, size, reply)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as some tests make it do
        finally:
            if self.log:
                with self.log_lock, open(self.log, "a") as log:
                    log.write(f"{self.command} {self.path} {time.time():.3f}\n")

    def resolve(self, reply):
        if reply.not_found:
            return None
        root = self.root.resolve()
        target = (root / reply.relative).resolve()
        if root not in target.parents or not target.is_file() or target.name == ".replies":
            return None
        return target

    def header(self, status, reason, fields):
        lines = [f"HTTP/1.1 {status} {reason}", f"Date: {self.date_time_string()}",
                 "Connection: close"]
        lines += [f"{name}: {value}" for name, value in fields.items()]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def send_body(self, file, size, reply):
        if reply.drop_at is not None:
            limit = size // 2 if reply.drop_at < 0 else min(reply.drop_at, size)
            self.connection.sendall(file.read(limit))
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if reply.chunked:
            self.send_chunked(file)
            return
        if reply.trickle:
            while byte := file.read(1):
                # Waits for the client's end as well, so that the log tells when it gave up.
                if select.select([self.connection], [], [], reply.trickle)[0] and not self.connection.recv(4096):
                    return
                self.connection.sendall(byte)
            return
        if reply.stall:
            while piece := file.read(PIECE):
                time.sleep(reply.stall)
                self.connection.sendall(piece)
            return
        self.connection.sendfile(file)

    def send_chunked(self, file):
        turn = 0
        while True:
            data = file.read(CHUNK_SIZES[turn % len(CHUNK_SIZES)])
            if not data:
                break
            extension = ";piece=%d" % turn if turn % 2 else ""
            self.connection.sendall(b"%x%s\r\n%s\r\n" % (len(data), extension.encode(), data))
            turn += 1
        self.connection.sendall(b"0\r\nX-Trailer: end\r\n\r\n")


def watch_parent(parent, lifetime):
    """Ends the process when its parent is gone (it is then adopted by another process)
    or the lifetime is over."""
    deadline = time.monotonic() + lifetime
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="folder whose files are served")
    parser.add_argument("--port", type=int, default=0, help="0: a free port")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port-file", help="file that receives the port number")
    parser.add_argument("--parent", type=int, default=os.getppid(),
                        help="process id of the parent, given when it may end before the host starts")
    parser.add_argument("--lifetime", type=float, default=3600, help="seconds before it ends")
    parser.add_argument("--log", help="file that receives a line per request")
    args = parser.parse_args()

    Handler.root = pathlib.Path(args.root)
    Handler.log = args.log
    server = http.server.ThreadingHTTPServer((args.bind, args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    threading.Thread(target=watch_parent, args=(args.parent, args.lifetime), daemon=True).start()
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write(f"{port}\n")
        os.replace(temporary, args.port_file)
    print(f"PORT {port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
