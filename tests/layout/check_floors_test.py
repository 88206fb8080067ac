#!/usr/bin/env python3
"""The floor check on the real tree, and on small trees that break it.

The real src/ must pass. A copy of the rules over a tree with one include
that runs up, one across a shared floor, and one into a folder the rules do
not know must fail, naming each offending file and line; an include down a
floor or inside a folder must not be reported.
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_floors.py"

RULES = """# test floors
base
print hostlink
app
"""


def run(src):
    return subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)


def tree(files):
    tmp = tempfile.TemporaryDirectory()
    src = pathlib.Path(tmp.name)
    (src / "floors.txt").write_text(RULES)
    for name, text in files.items():
        path = src / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp, src


class FloorCheck(unittest.TestCase):
    def test_the_tree_keeps_its_floors(self):
        result = run(ROOT / "src")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_includes_down_and_inside_a_folder_pass(self):
        tmp, src = tree({
            "base/bytes.h": "#pragma once\n",
            "print/printer.h": '#include "base/bytes.h"\n#include "print/other.h"\n',
            "app/main.cpp": '#include "print/printer.h"\n#include "hostlink/link.h"\n#include <vector>\n',
        })
        with tmp:
            result = run(src)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_each_wrong_include_is_named_with_its_file_and_line(self):
        cases = [
            # (file, text, line, reason)
            ("base/crc.cpp", '// x\n#include "app/core_worker.h"\n', 2, "app/ is above base/"),
            ("print/printer.cpp", '#include "hostlink/serial.h"\n', 1, "hostlink/ shares the floor of print/"),
            ("app/main.cpp", '#include "gadgets/widget.h"\n', 1, "gadgets/ has no floor"),
        ]
        for name, text, line, reason in cases:
            with self.subTest(name=name):
                tmp, src = tree({name: text})
                with tmp:
                    result = run(src)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(f"{src / name}:{line}:", result.stdout)
                    self.assertIn(reason, result.stdout)

    def test_a_folder_without_a_floor_fails(self):
        tmp, src = tree({"extra/thing.cpp": "int x;\n"})
        with tmp:
            result = run(src)
            self.assertEqual(result.returncode, 1)
            self.assertIn("folder has no floor", result.stdout)

    def test_unreadable_rules_are_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = run(tmp)
            self.assertEqual(result.returncode, 2, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
