#!/usr/bin/env python3
"""The layering check on a small tree of its own: two libraries, `low` and
`high` linking it, and the crossings the check exists for. A header is held
to its own library's links even where the only file including it sees both;
a file that no target builds is passed over; a link line, and nothing else,
lets a folder include another; the host interface's first include paths are
for doors outside the tree."""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("check_includes.py")


def tree(root, files, targets):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    layers = {}
    for name, (headers, links, sources) in targets.items():
        layers[name] = {"dir": str(root), "sources": [str(root / s) for s in sources], "headers": headers,
                        "links": links, "ilinks": links}
    (root / "build").mkdir()
    (root / "build" / "layers.json").write_text(json.dumps(layers))


def check(files, targets):
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        tree(root, files, targets)
        out = subprocess.run([sys.executable, str(CHECK), str(root), str(root / "build")], capture_output=True,
                             text=True)
        return out.returncode, out.stdout


TARGETS = {"low": (["low"], [], ["low/a.cpp"]), "high": (["high"], ["low"], ["high/b.cpp"])}


class Layers(unittest.TestCase):
    def test_a_header_reaching_up_is_named_though_its_includer_sees_both(self):
        rc, out = check({"low/a.h": '#include "high/b.h"\n', "low/a.cpp": '#include "low/a.h"\n',
                         "high/b.h": '#include "low/a.h"\n', "high/b.cpp": '#include "low/a.h"\n'}, TARGETS)
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines(), ['low/a.h:1: low (links: none) may not include "high/b.h"'])

    def test_the_link_line_alone_lets_a_folder_use_another(self):
        files = {"low/a.h": '#include "high/b.h"\n', "low/a.cpp": "", "high/b.h": "", "high/b.cpp": ""}
        targets = {"low": (["low"], ["high"], ["low/a.cpp"]), "high": (["high"], [], ["high/b.cpp"])}
        rc, out = check(files, targets)
        self.assertEqual((rc, out.strip()), (0, "every include stays within its layer"))

    def test_a_file_no_target_builds_and_other_packages_are_passed_over(self):
        rc, out = check({"low/a.cpp": '#include <vector>\n#include "boost/asio.hpp"\n#include "near.h"\n',
                         "fuzz/x.cpp": '#include "high/b.h"\n', "high/b.cpp": ""}, TARGETS)
        self.assertEqual((rc, out.strip()), (0, "every include stays within its layer"))

    def test_a_first_include_path_is_for_doors_outside_the_tree(self):
        rc, out = check({"low/a.cpp": '#include "host/hostlink.h"\n',
                         "tests/doors/oldpathdoor/main.cpp": '#include "host/hostlink.h"\n'},
                        {"low": (["low"], [], ["low/a.cpp"]),
                         "oldpathdoor": ([], ["low"], ["tests/doors/oldpathdoor/main.cpp"])})
        self.assertEqual(rc, 1)
        self.assertEqual(len(out.splitlines()), 1)
        self.assertTrue(out.startswith('low/a.cpp:1: "host/hostlink.h" is a door\'s first include path'), out)


if __name__ == "__main__":
    unittest.main()
