#!/usr/bin/env python3
"""Each folder includes only what it may use: the layers below it and itself.

What a door and the host agree on (protocol: codes, limits, records) includes
nothing but itself, and both sides take it from there. The door side
(platform, host, door) knows nothing of the stand-in host, and in the host the kernel, the tasks, the users and the log know nothing of the
callers or the requests (the character sets, below them all, know nothing else), so each can be read, tested and changed on its own.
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
    "bbs/tasks": ["bbs/tasks/", "bbs/kernel/", "bbs/log/", "bbs/net.h", "platform/", "protocol/"],
    # The user base stores the terminal preferences a caller's logon reads.
    "bbs/users": ["bbs/users/", "bbs/log/", "bbs/charset/", "bbs/net.h", "bbs/callers/terminal_prefs.h", "platform/", "protocol/"],
    # The callers and the requests are the host's own behaviour: Host calls
    # them and they call into Host. The host's side takes the protocol from
    # protocol/, never from the door's host interface (host/).
    "bbs/callers": ["bbs/", "platform/", "protocol/"],
    "bbs/requests": ["bbs/", "platform/", "protocol/"],
    # host/ only for host.cpp, which still takes the records through host/formats.h.
    "bbs": ["bbs/", "host/", "platform/", "protocol/"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folderof(path, root):
    rel = path.relative_to(root).parent.as_posix()
    # The deepest folder with a rule of its own.
    while rel and rel not in ALLOWED:
        rel = rel.rpartition("/")[0]
    return rel


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    crossings = []
    for top in ("protocol", "platform", "host", "door", "doors", "bbs"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            folder = folderof(path, root)
            allowed = ALLOWED[folder]
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                if "/" not in name:
                    continue  # beside the file itself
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
