#!/usr/bin/python3
"""Runs a command beside the mail peers of the delivery tests, all on loopback, and stops them at
its end.

  mail_peers.py --outbox DIR --nameserver ADDR -- command [args...]

Peers: aiosmtpd without login (MAIL_PEER_PLAIN_PORT) and with AUTH LOGIN (MAIL_PEER_AUTH_PORT)
on 127.0.0.1, aiosmtpd on 127.0.0.78 port 25 as the mail exchanger of direct delivery (it refuses
recipients whose name starts with "refused"), scripted SMTP servers for the faults the real one
never makes (MAIL_PEER_SCRIPTED: "mode=port,..."), and name servers on 127.0.0.77 and
127.0.0.79 port 53 whose dnslib-made answer depends on the domain asked (see dns_answer). Every message received is kept
in DIR as NNN.eml with its envelope in NNN.envelope.

The command runs under `unshare -m` with a resolv.conf naming only ADDR bind-mounted over
/etc/resolv.conf, so that no lookup leaves the machine. The exit status is the command's.
"""
import argparse
import errno
import fcntl
import logging
import os
import pathlib
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
from dnslib import CNAME, MX, QTYPE, RCODE, RR, A, DNSRecord

LOGIN = (b"reporter", b"s3cret")
LOCK_FILE = "/tmp/quintara-mail-peers.lock"
EXCHANGE = "127.0.0.78"
# The system's name server, and the one the tests make the fallback.
NAME_SERVERS = ("127.0.0.77", "127.0.0.79")


class Outbox:
    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        for old in [*self.folder.glob("*.eml"), *self.folder.glob("*.envelope")]:
            old.unlink()
        self.lock = threading.Lock()

    def keep(self, mail_from, rcpt_tos, content):
        with self.lock:
            n = len(list(self.folder.glob("*.eml"))) + 1
            (self.folder / f"{n:03d}.envelope").write_text(f"{mail_from}\n" + "\n".join(rcpt_tos) + "\n")
            (self.folder / f"{n:03d}.eml").write_bytes(content)


class Recorder:
    def __init__(self, outbox):
        self.outbox = outbox

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].startswith("refused"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.outbox.keep(envelope.mail_from, envelope.rcpt_tos, envelope.original_content)
        return "250 Message accepted for delivery"


def check_login(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and (auth_data.login, auth_data.password) == LOGIN
    # Not handled here: aiosmtpd then answers 535 itself.
    return AuthResult(success=ok, handled=False)


class ScriptedHandler(socketserver.StreamRequestHandler):
    """An SMTP server that answers in a way the mode asks for."""

    def reply(self, text):
        mode = self.server.mode
        data = text.encode() + b"\r\n"
        if mode in ("split_fast", "split_slow"):
            gap = 0.3 if mode == "split_fast" else 1.4
            for piece in (data[:2], data[2:]):
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(gap)
        else:
            self.wfile.write(data)
            self.wfile.flush()

    def handle(self):
        try:
            self.converse()
        except ConnectionError:
            pass  # the client gave up, as the faults it is tested with make it do

    def converse(self):
        mode = self.server.mode
        if mode == "silent":
            self.rfile.read()
            return
        if mode == "long_reply":
            self.reply("220 " + "x" * 70000)
            self.rfile.read()
            return
        if mode == "no_digits":
            self.reply("hello, no code here")
            self.rfile.read()
            return
        self.reply("220-welcome\r\n220 ready" if mode.startswith("split") else "220 ready")
        transcript = []
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.decode("latin-1").rstrip("\r\n")
            transcript.append(command)
            verb = command.split(" ")[0].upper()
            if verb == "AUTH" and mode in ("auth500", "auth502"):
                self.reply(mode[4:] + " no authentication here")
            elif verb == "AUTH" and mode == "auth_then_refuse":
                self.reply("334 VXNlcm5hbWU6")
                self.rfile.readline()
                self.reply("334 UGFzc3dvcmQ6")
                self.rfile.readline()
                self.reply("235 welcome")
            elif verb == "MAIL" and mode == "auth_then_refuse":
                self.reply("550 sender refused")
            elif verb == "DATA":
                self.reply("354 go on")
                if mode == "stop_reading":
                    # Reads nothing more: the client's sends must give up on their own.
                    self.server.done.wait()
                    return
                while True:
                    data_line = self.rfile.readline()
                    if not data_line or data_line == b".\r\n":
                        break
                self.reply("554 message refused" if mode == "refuse_data" else "250 accepted")
            else:
                self.reply("250 ok")


class ScriptedServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, mode, done):
        self.mode = mode
        self.done = done
        super().__init__(("127.0.0.1", 0), ScriptedHandler)
        if mode == "stop_reading":
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)


SCRIPTED_MODES = ("auth500", "auth502", "auth_then_refuse", "refuse_data", "split_fast", "split_slow", "silent",
                  "stop_reading", "long_reply", "no_digits")


def pointer_loop_answer(reply):
    """The packed MX answer with its exchange name made a compression pointer to itself."""
    reply.add_answer(RR(reply.q.qname, QTYPE.MX, rdata=MX("placeholder.test", 10), ttl=60))
    data = bytearray(reply.pack())
    name_at = data.rindex(b"\x0bplaceholder")
    data[name_at:name_at + 2] = bytes([0xC0 | (name_at >> 8), name_at & 0xFF])
    return bytes(data)


def dns_answer(request):
    """The answer to a question for the domain, by its first label: mx.test and every name not
    listed below has an exchange; the others each break an answer in one way. None: no answer."""
    reply = request.reply()
    qname = request.q.qname
    label = str(qname).split(".")[0].lower()
    mx = RR(qname, QTYPE.MX, rdata=MX(EXCHANGE, 10), ttl=60)
    if label == "nxdomain":
        reply.header.rcode = RCODE.NXDOMAIN
    elif label == "empty":
        pass
    elif label == "truncated":
        reply.header.tc = 1
        reply.add_answer(mx)
    elif label == "cname":
        reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("other.test"), ttl=60))
    elif label == "cnamemx":
        reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME("other.test"), ttl=60))
        reply.add_answer(mx)
    elif label == "wrongid":
        reply.add_answer(mx)
        reply.header.id ^= 0x0101
    elif label == "big":
        # Far above the 512 bytes of a classic datagram, the exchange last.
        for i in range(40):
            reply.add_answer(RR(qname, QTYPE.A, rdata=A(f"10.0.0.{i}"), ttl=60))
            reply.add_answer(RR(qname, QTYPE.CNAME, rdata=CNAME(f"alias{i}.{'n' * 40}.test"), ttl=60))
        reply.add_answer(mx)
    elif label == "loop":
        return pointer_loop_answer(reply)
    elif label == "silent":
        return None
    else:
        reply.add_answer(mx)
    return reply.pack()


class DnsHandler(socketserver.BaseRequestHandler):
    def handle(self):
        data, sock = self.request
        answer = dns_answer(DNSRecord.parse(data))
        if answer is not None:
            sock.sendto(answer, self.client_address)


def free_port():
    # aiosmtpd's controller cannot be told port 0: it checks the port it was given.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_on_free_port(make):
    """Starts the controller make(port) gives on a free port; a port found free may be taken by
    another program before the controller binds it, and then another is tried."""
    for attempt in range(20):
        controller = make(free_port())
        try:
            controller.start()
            return controller
        except OSError as error:
            if error.errno != errno.EADDRINUSE or attempt == 19:
                raise


def main():
    # aiosmtpd warns about login without TLS, which is what these tests want.
    warnings.simplefilter("ignore")
    logging.disable(logging.WARNING)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser()
    parser.add_argument("--outbox", required=True)
    parser.add_argument("--nameserver", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    # The peers' addresses are fixed (port 53 and 25), and other checkouts on this machine may run
    # the same tests: one run at a time, the others wait their turn.
    lock = open(LOCK_FILE, "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    outbox = Outbox(args.outbox)

    makers = [
        lambda port: Controller(Recorder(outbox), hostname="127.0.0.1", port=port, auth_require_tls=False),
        lambda port: Controller(Recorder(outbox), hostname="127.0.0.1", port=port, auth_require_tls=False,
                                auth_required=True, authenticator=check_login),
    ]
    done = threading.Event()
    scripted = {mode: ScriptedServer(mode, done) for mode in SCRIPTED_MODES}
    name_servers = [socketserver.ThreadingUDPServer((address, 53), DnsHandler) for address in NAME_SERVERS]
    work = pathlib.Path(tempfile.mkdtemp(prefix="mail-peers-"))
    resolver = work / "resolv.conf"
    resolver.write_text(f"nameserver {args.nameserver}\noptions timeout:1 attempts:1\n")
    for server in [*scripted.values(), *name_servers]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    started = []
    try:
        for make in makers:
            started.append(start_on_free_port(make))
        exchange = Controller(Recorder(outbox), hostname=EXCHANGE, port=25)
        exchange.start()
        started.append(exchange)
        env = dict(os.environ,
                   MAIL_PEER_PLAIN_PORT=str(started[0].port),
                   MAIL_PEER_AUTH_PORT=str(started[1].port),
                   MAIL_PEER_SCRIPTED=",".join(f"{m}={s.server_address[1]}" for m, s in scripted.items()))
        return subprocess.call(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                'mount --bind "$0" /etc/resolv.conf && exec "$@"', str(resolver), *command], env=env)
    finally:
        done.set()
        for server in [*scripted.values(), *name_servers]:
            server.shutdown()
            server.server_close()
        for controller in started:
            controller.stop()
        for f in work.iterdir():
            f.unlink()
        work.rmdir()


if __name__ == "__main__":
    sys.exit(main())
