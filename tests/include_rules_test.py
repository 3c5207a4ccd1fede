"""The house's include rules (scripts/check_includes.py): the project's own
sources keep them, and each kind of breach in a small tree of its own is
caught and named, against the layers of the project's docs/layout.md."""

import os
import shutil
import subprocess
import sys

import e2e

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SCRIPT = os.path.join(ROOT, "scripts", "check_includes.py")


def check(root):
    r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout


class IncludeRules(e2e.ScratchTest):
    def tree(self, files, layout=True):
        """A source tree of the given files and their #include lines ("<x.h>"
        for an include in angle brackets), with the project's docs/layout.md."""
        if layout:
            os.makedirs(self.path("docs"), exist_ok=True)
            shutil.copy(os.path.join(ROOT, "docs", "layout.md"), self.path("docs"))
        for name, includes in files.items():
            path = self.path(name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("".join(f"#include {i}\n" if i.startswith("<") else f'#include "{i}"\n' for i in includes) +
                        "#include <vector>\n")
        return self.dir

    def fresh(self):
        self._dir.cleanup()
        os.makedirs(self.dir)

    def test_the_projects_sources_keep_the_rules(self):
        self.assertEqual(check(ROOT), (0, ""))

    def test_each_breach_is_caught_and_named(self):
        # a tree that keeps the rules, and what breaks it
        good = {"include/logtoevt/logtoevt.h": [], "src/stream/writer.h": ["logtoevt/logtoevt.h"],
                "src/conversion/loop.h": ["stream/writer.h"], "src/program/main.cpp": ["logtoevt/logtoevt.h"],
                "src/program/run.h": [], "src/program/run.cpp": ["program/run.h"],
                "tools/evtdump/main.cpp": ["logtoevt/logtoevt.h", "missing/elsewhere.h"]}
        cases = [
            ("a loop between folders", {"src/stream/writer.cpp": ["conversion/loop.h"]},
             "folders that include each other: src/conversion, src/stream"),
            ("a loop between the files of one folder", {"src/program/run.h": ["program/other.h"],
                                                         "src/program/other.h": [],
                                                         "src/program/other.cpp": ["program/run.h"]},
             "files of one folder that include each other: src/program/other, src/program/run"),
            ("a front end reaching into the core", {"src/web/session.h": ["stream/writer.h"]},
             "src/web/session.h: a front end includes the core's own header src/stream/writer.h"),
            ("a tool reaching into the core", {"tools/evtdump/listing.cpp": ["conversion/loop.h"]},
             "tools/evtdump/listing.cpp: a front end includes the core's own header src/conversion/loop.h"),
            ("a core folder reaching up", {"src/stream/writer.cpp": ["program/run.h"]},
             "src/stream/writer.cpp: includes src/program/run.h, of a layer above it (layer 4 includes layer 9)"),
            ("a core folder reaching up in angle brackets", {"src/conversion/loop.cpp": ["<platform/console.h>"],
                                                            "src/platform/console.h": []},
             "src/conversion/loop.cpp: includes src/platform/console.h, of a layer above it"),
            ("a front end including a core header in angle brackets", {"src/program/run.cpp": ["<stream/writer.h>"]},
             "src/program/run.cpp: a front end includes the core's own header src/stream/writer.h"),
            ("the previews reaching into the evaluator", {"src/preview/notes.cpp": ["evaluator/frame.h"],
                                                          "src/evaluator/frame.h": ["stream/writer.h"]},
             "src/preview/notes.cpp: a front end includes the core's own header src/evaluator/frame.h"),
            ("a folder including another of its layer", {"src/web/session.cpp": ["program/run.h"]},
             "src/web/session.cpp: includes src/program/run.h, of a layer beside it (layer 9 includes layer 9)"),
            ("the public header reaching into the core", {"include/logtoevt/logtoevt.h": ["stream/writer.h"]},
             "include/logtoevt/logtoevt.h: includes src/stream/writer.h, of a layer above it"),
            ("a lower core folder including a higher one", {"src/log/records.h": ["stream/writer.h"]},
             "src/log/records.h: includes src/stream/writer.h, of a layer above it (layer 3 includes layer 4)"),
            ("a folder without a layer", {"src/extra/thing.h": ["logtoevt/logtoevt.h"]},
             "src/extra: a folder without a layer in docs/layout.md"),
        ]
        self.assertEqual(check(self.tree(good)), (0, ""))
        for what, breach, said in cases:
            with self.subTest(what):
                self.fresh()
                status, out = check(self.tree({**good, **breach}))
                self.assertEqual(status, 1, out)
                self.assertIn(said, out)
        # a test may reach wherever it needs
        self.fresh()
        self.assertEqual(check(self.tree({**good, "src/web/session_test.cpp": ["stream/writer.h"]})), (0, ""))
        # without the layers' list there is nothing to check against
        self.fresh()
        status, out = check(self.tree(good, layout=False))
        self.assertEqual(status, 1, out)
        self.assertIn("docs/layout.md", out)


if __name__ == "__main__":
    e2e.main()
