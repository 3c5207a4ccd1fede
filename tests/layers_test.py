"""The layers held by the build: the code of the program, of evtdump, of the
previews and of the tests of the programs and the page sees the conversion
core through include/logtoevt/ alone. A core header planted in any of them
does not compile; the public header and the wing's own do."""

import os
import subprocess

import e2e

# Headers of the core's own folders, one of each.
CORE_HEADERS = ("stream/event_writer.h", "conversion/record_loop.h", "evaluator/frame.h", "state/tables.h",
                "log/records.h", "base/failure.h")


def contexts():
    """The compiler, and for each wing its own header and include folders."""
    with open(os.path.join(e2e.BUILD_DIR, "tests", "include_contexts.txt")) as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    compiler = lines[0][1]
    return compiler, [(name, own, [d for d in dirs.split(";") if d]) for name, own, dirs in lines[1:]]


class PlantedIncludes(e2e.ScratchTest):
    def compile(self, compiler, dirs, includes):
        source = self.write("planted.cpp", "".join(f'#include "{h}"\n' for h in includes).encode() +
                            b"int main() { return 0; }\n")
        return subprocess.run([compiler, "-std=c++20", "-fsyntax-only", *(f"-I{d}" for d in dirs), source],
                              capture_output=True, text=True, timeout=300)

    def test_a_core_header_does_not_compile_in_a_front_end(self):
        compiler, wings = contexts()
        self.assertEqual(len(wings), 4)
        for name, own, dirs in wings:
            with self.subTest(name):
                r = self.compile(compiler, dirs, ["logtoevt/logtoevt.h", own])
                self.assertEqual(r.returncode, 0, r.stderr)
                for header in CORE_HEADERS:
                    r = self.compile(compiler, dirs, ["logtoevt/logtoevt.h", own, header])
                    self.assertNotEqual(r.returncode, 0, f"{name} compiles with {header}")
                    self.assertIn(header, r.stderr)
                    self.assertRegex(r.stderr, "No such file or directory|file not found")


if __name__ == "__main__":
    e2e.main()
