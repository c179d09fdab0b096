#!/usr/bin/env python3
"""Writes the fuzzers' starting corpora (tests/fuzz/corpus/<name>/); run once
after changing it, and commit what it writes."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
NAWS, TTYPE = 31, 24


def write(name, inputs):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for key, data in inputs.items():
        with open(os.path.join(folder, key), "wb") as f:
            f.write(data)


# Telnet: a mode byte (bit 0 masked, the rest the read size), then the wire.
telnet = {
    "line": b"\x00" + b"chat\r\n",
    "line-crnul": b"\x04" + b"who\r\x00page 1\r\n",
    "backspace": b"\x00" + b"abc\x08\x7f\x08x\r\n",
    "masked": b"\x01" + b"secret\r\n",
    "naws": b"\x00" + bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 132, 0, 40, IAC, SE]) + b"x\r",
    "ttype": b"\x06" + bytes([IAC, WILL, TTYPE, IAC, SB, TTYPE, 0]) + b"ANSI" + bytes([IAC, SE]),
    "iac-data": b"\x00" + bytes([IAC, IAC, 65, IAC, 241]) + b"\r\n",
    "overflow": b"\x00" + bytes([IAC, SB, TTYPE, 0]) + b"A" * 5000 + bytes([IAC, SE]) + b"after\r\n",
    "long-line": b"\x10" + b"y" * 400 + b"\r\n",
}

# Frames: a node byte, then frames as a 16-bit length and the bytes.
def frame(data):
    return struct.pack("<H", len(data)) + data


def interrupt(vector, ax=0, bx=0, cx=0, dx=0, si=0, di=0, ds=0, es=0, runs=b""):
    return frame(struct.pack("<BB8H", vector, 0, ax, bx, cx, dx, si, di, ds, es) + runs)


def run(port, data):
    return struct.pack("<HH", port, len(data)) + data


HELLO = frame(struct.pack("<IHH", 0x4E56524F, 4, 0))
DS = 0  # the harness reads a segment of 0 as the task's own


def poke(offset, data):
    """The door writing its own data area (vector FEh in the harness)."""
    return interrupt(0xFE, si=offset, runs=run(0, data))


def store(address, data, runs=b""):
    """A checked store into the shared tables (kind FFh)."""
    return frame(struct.pack("<BBHI", 0xFF, 0, len(data), address) + data + runs)


ACTIVITY0 = 0x0100 * 16 + 26  # node 0's activity text


frames = {
    "presence": b"\x00" + HELLO + interrupt(0x21, ax=0x8000),
    "taskid": b"\x01" + HELLO + interrupt(0x62, ax=0x1100) + interrupt(0x62, ax=0x1200),
    "portputc": b"\x02" + HELLO + interrupt(0x14, ax=0x0B41, dx=2) + interrupt(0x14, ax=0x0300, dx=2),
    "returnedkey": b"\x00" + HELLO + interrupt(0x62, ax=0x0100, runs=run(0x8000, b"k") + run(0, b"e")),
    "runs": b"\x00" + HELLO + interrupt(0x62, ax=0x0100, runs=run(0, b"hello") + run(1, b"there") + run(0, b"!")),
    "mailsend": b"\x03" + HELLO + interrupt(0x62, ax=0x0B00, dx=0, cx=6, si=0x100, ds=DS),
    # A text to the caller through the host, then a ready-wait request, then a receive.
    "hostputs": b"\x01" + HELLO + poke(0x100, struct.pack("<HH", 1, 1) + b"hello\r\x00")
    + interrupt(0x62, ax=0x0B00, dx=0, cx=12, si=0x100)
    + poke(0x200, struct.pack("<HHH", 2, 5, 7)) + interrupt(0x62, ax=0x0B00, dx=3, cx=6, si=0x200)
    + interrupt(0x62, ax=0x0C00, dx=101, cx=1000, si=0x300),
    "takeport": b"\x00" + HELLO + poke(0x100, struct.pack("<HH", 8, 0)) + interrupt(0x62, ax=0x0B00, dx=0, cx=4, si=0x100)
    + interrupt(0x14, ax=0x0200, dx=0),
    "badport": b"\x00" + HELLO + interrupt(0x14, ax=0x0300, dx=0xFFFF) + interrupt(0x14, ax=0x0200, dx=77),
    "cutrun": b"\x00" + HELLO + interrupt(0x62, ax=0x0100, runs=struct.pack("<HH", 0, 40) + b"short"),
    "oversized": b"\x00" + HELLO + struct.pack("<H", 0xFFFF) + b"\x62" * 64,
    "badhello": b"\x00" + frame(b"ORVN\x09\x00\x00\x00") + interrupt(0x21, ax=0x8000),
    "store": b"\x00" + HELLO + store(ACTIVITY0, b"CChat\x00", run(0, b"x")) + store(0x0600 * 16, b"Mallory\x00")
    + interrupt(0x62, ax=0x0100),
}

# Terminal: a mode byte (bit 0 UTF-8, bit 1 ANSI, the rest: the reader's
# time-out runs out every Nth byte, 0 never), then the bytes.
terminal = {
    "keys": b"\x00" + b"ab\x1b[D\x1b[1;5C\x1bOP\x1b[15~\x1b[[A\x7f\x1bx\x1b",
    "report": b"\x00" + b"\x1b[12;34R\x1b[;5R\x1b[-1;2R\x1b[5R",
    "utf8": b"\x01" + "café ░ €😀".encode() + b"\xc3z\xa9\xff\xc0\xaf\xe2\x96",
    "screen": b"\x03" + b"\x1b[2J\x1b[1;35m\x0e\x82\x0f\x9b\xff\x1b[0m\r\n",
    "cut": b"\x07" + b"\x1b[1;2\x1b\xe2\x96\x91\x1bO",
}

# Web: what a browser or a script sends on the web port, as one stream: an
# HTTP request (the page's files, or the upgrade to a call), and after an
# upgrade the WebSocket frames (a client's are masked).
def wsframe(opcode, payload, mask=b"\x11\x22\x33\x44", fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


UPGRADE = (b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8023\r\nOrigin: http://127.0.0.1:8023\r\n"
           b"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           b"Sec-WebSocket-Version: 13\r\n\r\n")
web = {
    "page": b"GET / HTTP/1.1\r\nHost: 127.0.0.1:8023\r\n\r\nHEAD /orvane.css?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
    "post": b"POST /ws HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
    "chunked": b"GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "badline": b"GET  /\x00 HTTP/9.9\r\nHost:\r\n\r\n",
    "noorigin": UPGRADE.replace(b"Origin: http://127.0.0.1:8023\r\n", b""),
    "call": UPGRADE + wsframe(2, b"hi\r") + wsframe(1, b"resize 80 24") + wsframe(9, b"p")
    + wsframe(1, b"resize 132 x") + wsframe(8, struct.pack(">H", 1000)),
    "fragments": UPGRADE + wsframe(2, b"ab", fin=False) + wsframe(0, b"cd", fin=False) + wsframe(9, b"")
    + wsframe(0, b"ef"),
    "unmasked": UPGRADE + b"\x82\x02hi",
    "toolarge": UPGRADE + wsframe(2, b"x" * 9000),
    "ipv6": UPGRADE.replace(b"127.0.0.1:8023", b"[::1]:8023"),
}

write("telnet", telnet)
write("frames", frames)
write("terminal", terminal)
write("web", web)
