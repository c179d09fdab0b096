#!/usr/bin/env python3
"""Each folder includes only what it may use: the layers below it and itself.

What a door and the host agree on (protocol/: codes, limits, records)
includes nothing but itself, and both sides take it from there. The door
side (platform, host, door) knows nothing of the stand-in host. In
the host the kernel, the tasks, the users and the log know nothing of the
callers or the requests (the character sets, below them all, know nothing
else); the transports know the connection interface and not the nodes; and
nothing below Host includes it (bbs/host.h): neither the callers' side nor
the requests, so each can be read, tested and changed on its own. Boost.Beast is the web folder's own:
the rest of the host, its tests and the benchmark see the web side through
bbs/web/web_server.h, which brings none of it. The build holds the same
layers (each library sees only the headers of what it links); this check
names the crossing and the rule.
Exits non-zero, naming each include that crosses a layer.
"""
import pathlib
import re
import sys

# folder: the include prefixes its files may use (a prefix ending in "/" is a
# folder, else a single file).
ALLOWED = {
    # The protocol between a door and the host: the standard library and itself.
    "protocol": ["protocol/"],
    "platform": ["platform/", "protocol/"],
    "host": ["host/", "platform/", "protocol/"],
    "door": ["door/", "host/", "platform/", "protocol/"],
    "doors": ["door/", "host/", "platform/", "protocol/"],
    # The board's character sets: CP437 and the shell's locale.
    "bbs/charset": ["bbs/charset/"],
    "bbs/log": ["bbs/log/", "bbs/charset/"],
    "bbs/kernel": ["bbs/kernel/", "platform/", "protocol/"],
    # What every kind of connection shares: the connection interface, its
    # output queue and socket, the listener, the per-address gate, and the
    # reception a transport hands its callers to.
    "bbs/connection": ["bbs/connection/", "bbs/kernel/", "bbs/log/", "bbs/net.h", "platform/", "protocol/"],
    # The caller's terminal: keys in, screen out, on a connection.
    "bbs/terminal": ["bbs/terminal/", "bbs/connection/", "bbs/charset/", "bbs/kernel/", "bbs/net.h", "platform/", "protocol/"],
    # The user base stores the terminal preferences a caller's logon reads,
    # and a new user's screen width as the user table starts it.
    "bbs/users": ["bbs/users/", "bbs/log/", "bbs/charset/", "bbs/net.h", "bbs/terminal/terminal_prefs.h",
                  "bbs/terminal/terminal_keys.h", "bbs/kernel/screen_size.h", "platform/", "protocol/"],
    "bbs/tasks": ["bbs/tasks/", "bbs/kernel/", "bbs/log/", "bbs/net.h", "platform/", "protocol/"],
    # The transports know the connection interface (and SSH the sign-in it
    # asks of the user base), never the nodes, the terminal's callers or Host.
    "bbs/telnet": ["bbs/telnet/", "bbs/connection/", "bbs/log/", "bbs/net.h", "bbs/kernel/", "platform/", "protocol/"],
    "bbs/ssh": ["bbs/ssh/", "bbs/connection/", "bbs/users/", "bbs/charset/", "bbs/log/", "bbs/net.h", "bbs/kernel/",
                "platform/", "protocol/"],
    "bbs/web": ["bbs/web/", "bbs/connection/", "bbs/log/", "bbs/net.h", "bbs/kernel/", "platform/", "protocol/"],
    # The callers on the nodes, below the logon and the commands that hook in.
    "bbs/sessions": ["bbs/sessions/", "bbs/connection/", "bbs/terminal/", "bbs/kernel/", "bbs/users/", "bbs/tasks/",
                     "bbs/log/", "bbs/charset/", "bbs/net.h", "bbs/options.h", "platform/", "protocol/"],
    "bbs/logon": ["bbs/logon/", "bbs/sessions/", "bbs/connection/", "bbs/terminal/", "bbs/kernel/", "bbs/users/",
                  "bbs/tasks/", "bbs/log/", "bbs/charset/", "bbs/net.h", "bbs/options.h", "platform/", "protocol/"],
    "bbs/commands": ["bbs/commands/", "bbs/logon/", "bbs/sessions/", "bbs/connection/", "bbs/terminal/", "bbs/kernel/",
                     "bbs/users/", "bbs/tasks/", "bbs/log/", "bbs/charset/", "bbs/net.h", "bbs/options.h", "protocol/",
                     "platform/"],
    # The door requests' dispatch and answers: above the callers and the
    # doors' processes, beside the logon and the commands, below Host. They
    # work with the RequestContext Host hands them, never Host itself. The
    # host's side takes the protocol from protocol/, never from the door's
    # host interface (host/).
    "bbs/requests": ["bbs/requests/", "bbs/sessions/", "bbs/connection/", "bbs/terminal/", "bbs/kernel/", "bbs/users/",
                     "bbs/tasks/", "bbs/log/", "bbs/charset/", "bbs/net.h", "bbs/options.h", "platform/", "protocol/"],
    # host/ only for host.cpp, which still takes the records through host/formats.h.
    "bbs": ["bbs/", "platform/", "protocol/"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')

# Boost.Beast (HTTP, WebSocket) is included in bbs/web alone, by the web
# folder's own tests that reach inside it (each says so), and by the
# benchmark's browser callers (a client of its own, header-only). Any other
# file that includes Beast, or a header of bbs/web that brings it, is a
# crossing.
BEAST = "boost/beast"
BEAST_HOME = "bbs/web"
BEAST_TESTS = {"tests/bbs/web_connection_test.cpp", "tests/bbs/web_server_test.cpp", "tests/bbs/web_page.h",
               "tests/bbs/web_page.cpp", "tests/fuzz/web_fuzz.cpp", "bench/web_client.h", "bench/web_client.cpp"}


def folderof(path, root):
    rel = path.relative_to(root).parent.as_posix()
    # The deepest folder with a rule of its own.
    while rel and rel not in ALLOWED:
        rel = rel.rpartition("/")[0]
    return rel


def includes(path):
    """(line number, name, angled) of each include of `path`."""
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1), False
            continue
        m = ANGLED.match(line)
        if m:
            yield number, m.group(1), True


def beastheaders(root):
    """The headers of bbs/web that bring Beast, directly or through another."""
    home = root / BEAST_HOME
    quoted = {}
    brings = set()
    for path in sorted(home.rglob("*.h")):
        name = path.relative_to(root).as_posix()
        quoted[name] = set()
        for _, inc, angled in includes(path):
            if angled and inc.startswith(BEAST):
                brings.add(name)
            elif not angled:
                quoted[name].add(inc if "/" in inc else f"{BEAST_HOME}/{inc}")
    grown = True
    while grown:
        grown = False
        for name, incs in quoted.items():
            if name not in brings and incs & brings:
                brings.add(name)
                grown = True
    return brings


def beastcrossings(root):
    brought = beastheaders(root)
    crossings = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".hpp", ".cc"):
            continue
        rel = path.relative_to(root)
        top = rel.parts[0]
        if top.startswith("build") or "node_modules" in rel.parts or top.startswith("."):
            continue
        name = rel.as_posix()
        if name.startswith(BEAST_HOME + "/") or name in BEAST_TESTS:
            continue
        for number, inc, angled in includes(path):
            if angled and inc.startswith(BEAST):
                crossings.append(f"{name}:{number}: only {BEAST_HOME}/ includes Boost.Beast, not <{inc}>")
            elif not angled and inc in brought:
                crossings.append(f"{name}:{number}: \"{inc}\" brings Boost.Beast, which only {BEAST_HOME}/ includes")
    return crossings


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    crossings = beastcrossings(root)
    for top in ("protocol", "platform", "host", "door", "doors", "bbs"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            folder = folderof(path, root)
            allowed = ALLOWED[folder]
            for number, name, angled in includes(path):
                if angled or "/" not in name:
                    continue  # a system header, or one beside the file itself
                if not any(name == a or (a.endswith("/") and name.startswith(a)) for a in allowed):
                    crossings.append(f"{path.relative_to(root)}:{number}: {folder}/ may not include \"{name}\"")
    for c in crossings:
        print(c)
    if crossings:
        print(f"{len(crossings)} includes cross a layer", file=sys.stderr)
        return 1
    print("every include stays within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
