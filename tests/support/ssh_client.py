#!/usr/bin/env python3
"""An SSH caller for the end-to-end tests, on paramiko.

    ssh_client.py PORT USER [--key FILE ...] [--impostor FILE] [--password P ...] [--kbdint]
                  [--width W] [--height H] [--term T] [--mode shell|noshell|exec|forward|tcpip]
                  [--source ADDR] [--hold]

Keys are offered first, in order, then the passwords. --impostor FILE signs
with that private key for the first --key, whose public half is offered: a
signature the server must refuse (the host ends the connection at once:
"auth failed", then "disconnected"). --source connects from that local address; --hold waits, after the
key exchange (status "held"), for a line on fd 3 before it signs in.

Status lines go to standard error, one per event:
    hostkey SHA256:...         the host's key fingerprint
    auth ok | auth failed | auth none refused: METHODS | disconnected
    shell | refused WHAT | accepted WHAT | closed
In shell mode the channel is relayed byte for byte: standard input to the
host, the host's output to standard output; a line "W H" on fd 3 (when open)
is a window-change. Standard input closing hangs up.
"""
import argparse
import base64
import hashlib
import logging
import os
import select
import socket
import sys

import paramiko


def status(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def fingerprint(key):
    digest = hashlib.sha256(key.asbytes()).digest()
    return "SHA256:" + base64.b64encode(digest).decode().rstrip("=")


def loadkey(path):
    for kind in (paramiko.Ed25519Key, paramiko.ECDSAKey, paramiko.RSAKey):
        try:
            return kind.from_private_key_file(path)
        except (paramiko.SSHException, ValueError):
            pass
    raise SystemExit("cannot read the key " + path)


class Impostor(paramiko.PKey):
    """Shows one key and signs with another."""

    def __init__(self, shown, signer):
        self.shown = shown
        self.signer = signer
        self.public_blob = None

    def get_name(self):
        return self.shown.get_name()

    def asbytes(self):
        return self.shown.asbytes()

    def get_bits(self):
        return self.shown.get_bits()

    def can_sign(self):
        return True

    def sign_ssh_data(self, data, algorithm=None):
        return self.signer.sign_ssh_data(data, algorithm)


def signin(t, args):
    """True once signed in; the tries follow the order given."""
    keys = [loadkey(k) for k in args.key]
    if args.impostor:
        keys[0] = Impostor(keys[0], loadkey(args.impostor))
    for k in keys:
        try:
            t.auth_publickey(args.user, k)
            status("auth ok")
            return True
        except paramiko.AuthenticationException:
            status("auth failed")
        except (paramiko.SSHException, EOFError, OSError):
            status("disconnected")
            return False
        if not t.is_active():
            status("disconnected")
            return False
    if keys and not args.password:
        return False
    if not args.password:
        try:
            t.auth_none(args.user)
            status("auth ok")
            return True
        except paramiko.BadAuthenticationType as e:
            status("auth none refused: " + ",".join(e.allowed_types))
            return False
    for p in args.password:
        try:
            if args.kbdint:
                t.auth_interactive(args.user, lambda title, instructions, prompts, p=p: [p for _ in prompts])
            else:
                t.auth_password(args.user, p)
            status("auth ok")
            return True
        except paramiko.AuthenticationException:
            status("auth failed")
        except (paramiko.SSHException, EOFError, OSError):
            status("disconnected")
            return False
        if not t.is_active():
            status("disconnected")
            return False
    return False


def relay(chan):
    control = None
    try:
        os.fstat(3)
        control = os.fdopen(3, "rb", buffering=0)
    except OSError:
        pass
    inputs = [chan, sys.stdin.buffer]
    if control:
        inputs.append(control)
    pending = b""
    try:
        while True:
            ready, _, _ = select.select(inputs, [], [])
            if chan in ready:
                data = chan.recv(65536)
                if not data:
                    break
                os.write(1, data)
            # A window-change goes before keys typed after it.
            if control and control in ready:
                data = control.read(256)
                if not data:
                    inputs.remove(control)
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    w, h = (int(x) for x in line.split())
                    chan.resize_pty(width=w, height=h)
            if sys.stdin.buffer in ready:
                data = os.read(0, 65536)
                if not data:
                    return  # the test hung up
                chan.sendall(data)
    except (OSError, ValueError, EOFError, paramiko.SSHException):
        # The host's close came between two steps: the channel's descriptor
        # is gone under the select, or a key finds it closed.
        pass
    # What the host sent before its close is the test's still.
    while True:
        try:
            data = chan.recv(65536)
        except (OSError, EOFError, paramiko.SSHException):
            break
        if not data:
            break
        os.write(1, data)
    status("closed")


def main():
    # paramiko's own warnings would mix with the status lines.
    logging.getLogger("paramiko").addHandler(logging.NullHandler())
    logging.getLogger("paramiko").propagate = False
    ap = argparse.ArgumentParser()
    ap.add_argument("port", type=int)
    ap.add_argument("user")
    ap.add_argument("--password", action="append", default=[])
    ap.add_argument("--kbdint", action="store_true")
    ap.add_argument("--key", action="append", default=[])
    ap.add_argument("--impostor")
    ap.add_argument("--width", type=int, default=80)
    ap.add_argument("--height", type=int, default=24)
    ap.add_argument("--term", default="xterm")
    ap.add_argument("--mode", default="shell")
    ap.add_argument("--source", default="")
    ap.add_argument("--hold", action="store_true")
    args = ap.parse_args()

    sock = socket.create_connection(("127.0.0.1", args.port),
                                    source_address=(args.source, 0) if args.source else None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    t = paramiko.Transport(sock)
    t.start_client(timeout=10)
    status("hostkey " + fingerprint(t.get_remote_server_key()))
    if args.hold:
        status("held")
        while os.read(3, 1) not in (b"\n", b""):
            pass
    if not signin(t, args):
        t.close()
        return
    try:
        if args.mode == "shell":
            chan = t.open_session()
            chan.get_pty(term=args.term, width=args.width, height=args.height)
            chan.invoke_shell()
            status("shell")
            relay(chan)
        elif args.mode == "noshell":
            chan = t.open_session()
            chan.get_pty(term=args.term, width=args.width, height=args.height)
            status("pty")
            while t.is_active():
                t.join(0.1)
            status("disconnected")
        elif args.mode == "exec":
            chan = t.open_session()
            chan.exec_command("ls")
            status("accepted exec")
        elif args.mode == "forward":
            t.request_port_forward("127.0.0.1", 0)
            status("accepted forward")
        elif args.mode == "tcpip":
            t.open_channel("direct-tcpip", ("127.0.0.1", args.port), ("127.0.0.1", 0))
            status("accepted tcpip")
    except (paramiko.SSHException, paramiko.ChannelException, EOFError) as e:
        status("refused " + args.mode + ": " + str(e))
    t.close()


if __name__ == "__main__":
    main()
