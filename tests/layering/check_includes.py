#!/usr/bin/env python3
"""Each file includes only what it may use: its own library's headers and
those of the libraries that library links.

The layers are the build's link lines and are written there alone (each
library's CMakeLists.txt, the host's in bbs/CMakeLists.txt, in their order);
the configure hands them to this check in BUILD/layers.json (the top
CMakeLists.txt, orvane_write_layers). The compiler already holds each target
to the headers of what it links; this check adds what a compile cannot see:
a header is held to the layers of the library it belongs to, not of the file
that happens to include it, so a header low in the tree that reaches up is
named even while every file that includes it could see both.

Which library a file belongs to: a source belongs to each target that
compiles it (it must fit the narrowest); a header to the target that hands
it on (orvane_headers), the most precise one when several do (a single file
before its folder), else to the targets that compile sources beside it.

The host interface's first include paths (host/hostlink.h and the others,
platform/hostprotocol.h) are kept for doors outside the tree, a rule of its
own below: in the tree only the door written to them and the test of those
headers use them.

Boost.Beast is the web folder's own, a rule of its own below: the rest of
the host, its tests and the benchmark see the web side through
bbs/web/web_server.h, which brings none of it.

Usage: check_includes.py SOURCE_ROOT BUILD_DIR. Exits non-zero, naming each
include that crosses a layer and the library whose layers it leaves.
"""
import json
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
SUFFIXES = (".h", ".cpp", ".hpp", ".cc")

# Boost.Beast (HTTP, WebSocket) is included in bbs/web alone, by the web
# folder's own tests that reach inside it (each says so), and by the
# benchmark's browser callers (a client of its own, header-only). Any other
# file that includes Beast, or a header of bbs/web that brings it, is a
# crossing.
BEAST = "boost/beast"
BEAST_HOME = "bbs/web"
BEAST_TESTS = {"tests/bbs/web_connection_test.cpp", "tests/bbs/web_server_test.cpp", "tests/bbs/web_page.h",
               "tests/bbs/web_page.cpp", "tests/fuzz/web_fuzz.cpp", "bench/web_client.h", "bench/web_client.cpp"}


# The first include paths, forwarding to hostif/ and protocol/, and the
# files that may still use them: the forwarders, the door written to them
# (tests/doors/oldpathdoor) and the test of the old headers.
OLD_PATHS = ("host/", "platform/hostprotocol.h")
OLD_PATH_USERS = ("hostif/compat/", "tests/doors/oldpathdoor/", "tests/hostif/include_paths_test.cpp")


def projectfiles(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root)
        top = rel.parts[0]
        if top.startswith("build") or top.startswith(".") or "node_modules" in rel.parts:
            continue
        yield rel.as_posix(), path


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


def beastcrossings(root, files):
    brought = beastheaders(root)
    crossings = []
    for name, path in files:
        if name.startswith(BEAST_HOME + "/") or name in BEAST_TESTS:
            continue
        for number, inc, angled in includes(path):
            if angled and inc.startswith(BEAST):
                crossings.append(f"{name}:{number}: only {BEAST_HOME}/ includes Boost.Beast, not <{inc}>")
            elif not angled and inc in brought:
                crossings.append(f"{name}:{number}: \"{inc}\" brings Boost.Beast, which only {BEAST_HOME}/ includes")
    return crossings


class Layers:
    """The targets of build/layers.json, their headers and what each sees."""

    def __init__(self, root, layers):
        self.root = root
        self.targets = layers
        self.seen = {}

    def rel(self, path):
        p = pathlib.Path(path)
        try:
            return p.relative_to(self.root).as_posix()
        except ValueError:
            return None

    def visible(self, target):
        """The header paths `target` sees: its own and, through each link, the
        linked target's and what that one hands on (its interface links)."""
        if target in self.seen:
            return self.seen[target]
        entry = self.targets[target]
        seen = set(entry["headers"])
        todo = [t for t in entry["links"] + entry["ilinks"] if t in self.targets]
        done = set()
        while todo:
            t = todo.pop()
            if t in done:
                continue
            done.add(t)
            seen.update(self.targets[t]["headers"])
            todo.extend(x for x in self.targets[t]["ilinks"] if x in self.targets)
        self.seen[target] = seen
        return seen

    def owners(self, name):
        """The targets whose layers `name` is held to (empty: in no target)."""
        compiled = [t for t, e in self.targets.items() if any(self.rel(s) == name for s in e["sources"])]
        if compiled and not name.endswith((".h", ".hpp")):
            return compiled
        best, owners = -1, []
        for t, e in self.targets.items():
            for h in e["headers"]:
                if name == h or name.startswith(h + "/"):
                    # A file named on its own is more precise than its folder.
                    rank = len(h) + (10000 if name == h else 0)
                    if rank > best:
                        best, owners = rank, [t]
                    elif rank == best and t not in owners:
                        owners.append(t)
        if owners:
            return owners
        folder = name.rpartition("/")[0]
        return [t for t, e in self.targets.items()
                if any((self.rel(s) or "").rpartition("/")[0] == folder for s in e["sources"])] or compiled

    def handedon(self, name):
        """Whether some target hands `name` on: a header of this tree."""
        return any(name == h or name.startswith(h + "/") for e in self.targets.values() for h in e["headers"])


def main():
    if len(sys.argv) != 3:
        print("usage: check_includes.py SOURCE_ROOT BUILD_DIR", file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    layers = Layers(root, json.loads((pathlib.Path(sys.argv[2]) / "layers.json").read_text()))
    files = list(projectfiles(root))
    crossings = beastcrossings(root, files)
    for name, path in files:
        owners = layers.owners(name)
        if not owners:
            continue  # built by no target of this configuration (the fuzzers without clang)
        for number, inc, angled in includes(path):
            if not angled and inc.startswith(OLD_PATHS) and not name.startswith(OLD_PATH_USERS):
                crossings.append(f"{name}:{number}: \"{inc}\" is a door's first include path, kept for doors"
                                 f" outside the tree; the tree includes its new place (hostif/, protocol/)")
                continue
            if angled or "/" not in inc or not layers.handedon(inc):
                continue  # a system header, one beside the file itself, or another package's
            for t in owners:
                seen = layers.visible(t)
                if not any(inc == h or inc.startswith(h + "/") for h in seen):
                    crossings.append(f"{name}:{number}: {t} (links: {', '.join(layers.targets[t]['links']) or 'none'})"
                                     f" may not include \"{inc}\"")
    for c in crossings:
        print(c)
    if crossings:
        print(f"{len(crossings)} includes cross a layer", file=sys.stderr)
        return 1
    print("every include stays within its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
