#!/usr/bin/env python3
"""scripts/check-layers and the include roots it stands for, on a configured and built tree.

  python3 scripts/check_layers_test.py <build dir>

The tree passes; an include of a library its target does not link, planted in a copy of a
source file or in a header of the library, fails the check with the file, the line and the
library to link, as does a header's include of a private link of its library in a target that
includes the header; and the compiler, given the target's own flags, finds no such header.
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(ROOT, "scripts", "check-layers")
BUILD = None

# serviceGenes sends events through platform_webview_events and does not link the shell.
TARGET = "serviceGenes"
SOURCE = os.path.join(ROOT, "src", "serviceGenes", "gene_service.cpp")
DECLARED = '#include "platform/webview/event_sink.h"\n'
STRAY = '#include "serviceStudio/canvas.h"\n'


def run_check(build):
    return subprocess.run([sys.executable, CHECK, build], capture_output=True, text=True)


class PlantedTree:
    """A copy of the build's layer map and include roots, with one stray include planted."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.build = os.path.join(tmp, "build")
        os.makedirs(self.build)
        shutil.copytree(os.path.join(BUILD, "include"), os.path.join(self.build, "include"),
                        symlinks=True)
        with open(os.path.join(BUILD, "layers.txt"), encoding="utf-8") as f:
            text = f.read().replace(os.path.join(BUILD, "include"), os.path.join(self.build, "include"))
        self.lines = text.split("\n")

    def _append(self, kind, name, field, value):
        at = next((i for i, line in enumerate(self.lines) if line.startswith(f"{kind}\t{name}\t")), None)
        assert at is not None, f"no {kind} {name} in layers.txt"
        for i in range(at + 1, len(self.lines)):
            if self.lines[i].startswith(("library\t", "target\t")):
                break
            if self.lines[i].startswith(field + "\t"):
                self.lines[i] += "\t" + value
                return
        raise AssertionError(f"no {field} line for {kind} {name}")

    def plant_source(self, extra, target=TARGET):
        path = os.path.join(self.tmp, "planted.cpp")
        # The library's own header alone: what its sources include beyond that is theirs.
        text = '#include "serviceGenes/gene_service.h"\n'
        with open(path, "w", encoding="utf-8") as f:
            f.write(extra + text)
        self._append("target", target, "sources", path)
        return path

    def plant_header(self, extra):
        path = os.path.join(self.tmp, "planted.h")
        with open(path, "w", encoding="utf-8") as f:
            f.write("#pragma once\n\n" + extra)
        os.symlink(path, os.path.join(self.build, "include", TARGET, TARGET, "planted.h"))
        self._append("library", TARGET, "headers", f"{TARGET}/planted.h")

    def check(self):
        with open(os.path.join(self.build, "layers.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.lines))
        return run_check(self.build)


class CheckLayersTest(unittest.TestCase):
    def test_tree_passes(self):
        result = run_check(BUILD)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_stray_fails(self):
        cases = [  # (where, the include planted, fails)
            ("source", STRAY, True),
            ("header", STRAY, True),
            ("source", DECLARED, False),
            ("header", DECLARED, False),
            # Text a generator writes is no include of its own.
            ("source", 'const char* kPrologue = R"(\n' + STRAY + ')";\n', False),
        ]
        for where, extra, fails in cases:
            with self.subTest(where=where, include=extra.strip()), tempfile.TemporaryDirectory() as tmp:
                tree = PlantedTree(tmp)
                if where == "source":
                    tree.plant_source(extra)
                else:
                    tree.plant_header(extra)
                result = tree.check()
                if not fails:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    continue
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                planted = "planted.cpp:1:" if where == "source" else "planted.h:3:"
                self.assertIn(planted, result.stdout)
                self.assertIn('"serviceStudio/canvas.h" is a header of serviceStudio, '
                              f"which {TARGET} does not link", result.stdout)
                self.assertEqual(len(result.stdout.strip().split("\n")), 1, result.stdout)

    def test_header_includes_are_checked_for_whoever_includes_them(self):
        # platform_mcp is a private link of serviceGenes: its own files may include it, but a
        # header of it that does is an undeclared include in each file that includes that header.
        with tempfile.TemporaryDirectory() as tmp:
            tree = PlantedTree(tmp)
            tree.plant_header('#include "platform/mcp/server.h"\n')
            self.assertEqual(tree.check().returncode, 0)
            tree.plant_source(f'#include "{TARGET}/planted.h"\n', target=f"{TARGET}_test")
            result = tree.check()
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            lines = [re.sub(r"^\S*/planted", "planted", line) for line in result.stdout.strip().split("\n")]
            self.assertEqual(lines, [
                'planted.h:3: "platform/mcp/server.h" is a header of platform_mcp, which '
                f"{TARGET}_test does not link (declare it in its CMakeLists.txt, or drop the include)"
            ])

    def test_compiler_sees_only_declared_libraries(self):
        command = self._compile_command()
        for extra, compiles in [(DECLARED, True), (STRAY, False)]:
            with self.subTest(include=extra.strip()), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "planted.cpp")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(extra)
                result = subprocess.run(command + ["-fsyntax-only", path], capture_output=True,
                                        text=True, cwd=BUILD)
                if compiles:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("serviceStudio/canvas.h: No such file", result.stderr)

    def _compile_command(self):
        """The flags a file of the target is compiled with, without its file and output."""
        with open(os.path.join(BUILD, "compile_commands.json"), encoding="utf-8") as f:
            entries = json.load(f)
        marker = f"/CMakeFiles/{TARGET}.dir/"
        for entry in entries:
            if marker in entry.get("output", "") or marker in entry["command"]:
                args = shlex.split(entry["command"])
                kept, skip = [], False
                for arg in args:
                    if skip:
                        skip = False
                    elif arg in ("-o", "-c", "-MF", "-MT"):
                        skip = True
                    elif arg in ("-MD", "-MMD") or arg == entry["file"]:
                        continue
                    else:
                        kept.append(arg)
                # The launcher (ccache) and the precompiled header are not what is checked.
                compiler = next(i for i, a in enumerate(kept) if a.endswith(("g++", "c++", "clang++")))
                kept = kept[compiler:]
                while "-include" in kept:
                    i = kept.index("-include")
                    del kept[i:i + 2]
                return [a for a in kept if a != "-Winvalid-pch"]
        self.fail(f"no compile command of {TARGET} in compile_commands.json")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    unittest.main()
