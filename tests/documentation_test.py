"""The README and the documentation in docs/ as a reader follows them: every
link and picture leads somewhere, every script named is there, and the
README's examples of both programs run as written, in a folder of songs; and
every option that a program's --help lists is told in its man page and known
to the bash completion; the library's examples compile against its header."""

import glob
import json
import os
import re
import subprocess

import e2e

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def outside_code(text):
    """The text without its fenced code blocks, where a bracket is C++."""
    return re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)


def anchors(text):
    """The anchors of a page's headings, as the usual Markdown renderers make them."""
    found = set()
    for heading in re.findall(r"^#+ (.*)$", outside_code(text), flags=re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


def section(text, heading):
    """The text of the README section under `## heading`, up to the next one."""
    return text.split(f"\n## {heading}\n")[1].split("\n## ")[0]


def help_options(program):
    """The options that a program's --help lists: each long option with the
    short one beside it, if any, and whether a value follows it."""
    text = subprocess.run([e2e.program(program), "--help"], capture_output=True, check=True,
                          timeout=60).stdout.decode()
    found = re.findall(r"^ +(?:(-[a-zA-Z]),)?(--[a-z][a-z-]*)( [A-Za-z])?", text, flags=re.M)
    return [(short, long, bool(value)) for short, long, value in found]


def man_section(program, heading):
    """A section of a program's man page, its roff escapes of the hyphen undone."""
    text = read(os.path.join(SOURCE, "man", f"{program}.1")).replace("\\-", "-")
    return text.split(f"\n.SH {heading}\n")[1].split("\n.SH ")[0]


def completion_function(program):
    """The body of the bash completion's function for a program."""
    text = read(os.path.join(SOURCE, "completion", "logtoevt.bash"))
    return text.split(f"\n_{program}()\n")[1].split("\n}")[0]


# What the library's examples take as given: a log, a buffer it is read
# into, and where the events go.
LIBRARY_EXAMPLE_PRELUDE = """#include <logtoevt/logtoevt.h>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>
namespace {
std::vector<std::uint8_t> log(16), buffer(4096);
std::size_t read_some(std::vector<std::uint8_t>&) { return 0; }
void write_out(const std::vector<std::uint8_t>&) {}
}  // namespace
"""


def example_lines(text):
    """The indented command lines of a section that start one of the two programs."""
    lines = []
    for line in text.splitlines():
        if line.startswith("    logtoevt ") or line.startswith("    evtdump "):
            lines.append(re.sub(r"\s+# .*$", "", line.strip()))
    return lines


class Documentation(e2e.ScratchTest):
    def test_every_link_and_picture_leads_to_a_file_and_a_heading(self):
        for page in PAGES:
            text = read(page)
            for target in LINK.findall(outside_code(text)):
                if re.match(r"[a-z]+:", target):
                    continue  # a web address
                with self.subTest(page=os.path.relpath(page, SOURCE), link=target):
                    name, _, anchor = target.partition("#")
                    path = os.path.normpath(os.path.join(os.path.dirname(page), name)) if name else page
                    self.assertTrue(os.path.isfile(path), path)
                    if anchor:
                        self.assertIn(anchor, anchors(read(path)))

    def test_every_page_of_docs_is_linked_from_the_readme(self):
        linked = set(LINK.findall(read(PAGES[0])))
        for page in PAGES[1:]:
            with self.subTest(page=os.path.basename(page)):
                self.assertIn(f"docs/{os.path.basename(page)}", linked)

    def test_every_script_named_is_there(self):
        for page in PAGES:
            for script in sorted(set(re.findall(r"\b((?:scripts|bench)/[\w-]+\.(?:sh|py))\b", read(page)))):
                with self.subTest(page=os.path.relpath(page, SOURCE), script=script):
                    path = os.path.join(SOURCE, script)
                    self.assertTrue(os.path.isfile(path), path)
                    self.assertTrue(os.access(path, os.X_OK) or script.endswith(".py"), path)

    def test_every_option_of_the_help_is_in_the_man_page_and_the_completion(self):
        for program in ("logtoevt", "evtdump"):
            options = help_options(program)
            self.assertIn(("-h", "--help", False), options)
            described = man_section(program, "OPTIONS")
            synopsis = man_section(program, "SYNOPSIS")
            completed = completion_function(program)
            for short, long, takes_value in options:
                with self.subTest(program=program, option=long):
                    # an option's entry: ".TP" and then the line that names it
                    self.assertTrue(re.search(rf"\.TP\n\.B[IR]? .*{re.escape(long)}(?![a-z-])", described),
                                    f"man/{program}.1 has no entry of {long} under OPTIONS")
                    if short:
                        self.assertTrue(re.search(rf"\.TP\n\.B[IR]? .*{re.escape(short)}(?![a-z-])", described),
                                        f"man/{program}.1 has no entry of {short} under OPTIONS")
                    # a synopsis that lists options one by one lists them all
                    if "OPTIONS" not in synopsis and long not in ("--help", "--version"):
                        self.assertTrue(re.search(rf"(?:{re.escape(long)}|{short or long} )(?![a-z-])", synopsis),
                                        f"the SYNOPSIS of man/{program}.1 lacks {long}")
                    # an option's value is completed as what it is, not as a file name
                    if takes_value:
                        self.assertTrue(re.search(rf"[ (|]{re.escape(long)}(?![a-z-])", completed),
                                        f"completion/logtoevt.bash does not complete the value of {program} {long}")
            # and the man page tells no option that the program no longer has
            entries = re.findall(r"^\.TP\n\.B[IR]? (.*)$", described, flags=re.M)
            told = {option for entry in entries for option in re.findall(r"--[a-z][a-z-]*[a-z]", entry)}
            with self.subTest(program=program, told=sorted(told)):
                self.assertLessEqual(told, {long for _, long, _ in options})

    def test_the_librarys_examples_compile(self):
        blocks = re.findall(r"^```cpp\n(.*?)^```", read(os.path.join(SOURCE, "docs", "library.md")), flags=re.M | re.S)
        self.assertTrue(blocks)
        body = "".join("{\n" + re.sub(r"^#include .*$", "", block, flags=re.M) + "}\n" for block in blocks)
        source = self.path("examples.cpp")
        with open(source, "w") as f:
            f.write(LIBRARY_EXAMPLE_PRELUDE + "int main() {\n" + body + "}\n")
        compiler = e2e.cache_value("CMAKE_CXX_COMPILER") or "c++"
        r = subprocess.run([compiler, "-std=c++20", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fsyntax-only",
                            "-I", os.path.join(SOURCE, "include"), source], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))

    def test_every_fuzzer_is_built_by_its_preset_and_run_by_the_test_script(self):
        # what building.md promises of scripts/test.sh: it builds the preset fuzz and runs each target
        declared = re.search(r"foreach\(name ([\w ]+)\)", read(os.path.join(SOURCE, "fuzz", "CMakeLists.txt"))).group(1)
        targets = sorted(f"fuzz_{name}" for name in declared.split())
        presets = json.loads(read(os.path.join(SOURCE, "CMakePresets.json")))
        built = next(p for p in presets["buildPresets"] if p["name"] == "fuzz")["targets"]
        run = re.search(r"for target in ([\w ]+); do", read(os.path.join(SOURCE, "scripts", "test.sh"))).group(1)
        self.assertEqual(sorted(t for t in built if t.startswith("fuzz_")), targets)
        self.assertEqual(sorted(f"fuzz_{name}" for name in run.split()), targets)

    def test_the_json_keys_are_told_in_the_order_they_come(self):
        text = read(os.path.join(SOURCE, "docs", "command-line.md"))
        table = text.split("The keys, in this order:\n")[1].strip().split("\n\n")[0]
        told = [key for row in table.splitlines() for key in re.findall(r"`(\w+)`", row.split(" | ")[0])]
        with open(self.path("song.log"), "wb") as f:
            f.write(e2e.generated_log("music", 60_000, 1))
        # every key a converted file can have: a loop, and the MIDI file's tempo
        r = subprocess.run([e2e.program(), "-q", "--loop", "100", "--midi", "song.mid", "--stats-json", "-",
                            "song.log", "song.evt"], cwd=self.dir, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        written = list(json.loads(r.stdout))
        # the keys of a name that is not UTF-8 and of a failure come where the table has them
        self.assertEqual([key for key in told if key not in ("file_hex", "output_hex", "error")], written)

    def test_the_readmes_examples_run_as_written(self):
        readme = read(PAGES[0])
        converting = example_lines(section(readme, "Converting"))
        looking = example_lines(section(readme, "Looking at a stream"))
        midi = example_lines(section(readme, "Two MIDI files"))
        self.assertTrue(converting)
        self.assertTrue(looking)
        self.assertTrue(midi)
        song = e2e.generated_log("music", 3_000_000, 1)  # a little over three minutes
        tools = self.path("bin")
        os.mkdir(tools)
        for program in ("logtoevt", "evtdump"):
            os.symlink(e2e.program(program), os.path.join(tools, program))
        # what a player on the pipe would be: it takes the sound
        with open(os.path.join(tools, "aplay"), "w") as f:
            f.write("#!/bin/sh\nexec cat > /dev/null\n")
        os.chmod(os.path.join(tools, "aplay"), 0o755)
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
        for number, line in enumerate(converting + looking + midi):
            with self.subTest(line=line):
                # each example in a folder of its own: song.log, music/*.log, an empty evt/,
                # and song.evt for evtdump's
                folder = self.path(f"example{number}")
                os.makedirs(os.path.join(folder, "music"))
                os.mkdir(os.path.join(folder, "evt"))
                for name, seed in (("song.log", 1), ("music/a.log", 2), ("music/b.log", 3)):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(song if seed == 1 else e2e.generated_log("music", 60_000, seed))
                if line.startswith("evtdump"):
                    subprocess.run([e2e.program(), "song.log", "song.evt"], cwd=folder, check=True,
                                   capture_output=True, timeout=120)
                r = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=folder, env=env,
                                   capture_output=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))


if __name__ == "__main__":
    e2e.main()
