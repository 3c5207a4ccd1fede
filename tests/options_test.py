"""The options of both programs, end to end: a wrong usage names the
argument at fault, help and version fail when they cannot be written, and
the help fits a terminal of 80 columns."""

import os
import subprocess

import e2e
from e2e import WORKED_EVENTS, WORKED_EXAMPLE

USAGE = {
    "logtoevt": "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n       logtoevt [OPTIONS] -o DIR FILE...\n",
    "evtdump": "Usage: evtdump [--csv | [--svg FILE] [--audio FILE] [--midi FILE] [--stems DIR]] [preview options] [INPUT]\n",
}
PROGRAMS = ("logtoevt", "evtdump")


def run(name, args, cwd, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([e2e.program(name), *args], cwd=cwd, stderr=subprocess.PIPE, timeout=60, **kwargs)


class Options(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        self.write("song.log", WORKED_EXAMPLE)
        self.write("song.evt", WORKED_EVENTS)

    def test_wrong_usage_names_what_is_wrong_and_exits_2(self):
        cases = [
            ("logtoevt", ["--bogus"], "unknown option '--bogus'"),
            ("logtoevt", ["-V"], "unknown option '-V'"),
            ("logtoevt", ["--bogus", "song.log", "a.evt"], "unknown option '--bogus'"),
            ("logtoevt", ["song.log", "a.evt", "--stat"], "unknown option '--stat'"),
            ("logtoevt", ["-hx"], "unknown option '-x'"),
            ("logtoevt", ["--stats=1", "song.log", "a.evt"], "option '--stats' takes no value"),
            ("logtoevt", ["--stats=true", "song.log", "a.evt"], "option '--stats' takes no value"),
            ("logtoevt", ["--version=2"], "option '--version' takes no value"),
            ("logtoevt", ["--force=yes", "song.log", "a.evt"], "option '--force' takes no value"),
            ("logtoevt", ["-fx", "song.log", "a.evt"], "unknown option '-x'"),
            ("logtoevt", ["song.evt"], "song.evt: already ends in .evt, so it would be its own output (name the OUTPUT)"),
            ("logtoevt", ["song.log", "a.evt", "b.evt"],
             "The following argument was not expected: b.evt (a batch needs -o DIR)"),
            ("evtdump", ["--bogus", "song.evt"], "unknown option '--bogus'"),
            ("evtdump", ["-V"], "unknown option '-V'"),
            ("evtdump", ["--csv=yes", "song.evt"], "option '--csv' takes no value"),
            ("evtdump", ["--csv", "--svg", "a.svg", "song.evt"], "--csv and --svg cannot be used together"),
            ("evtdump", ["--svg=a.svg", "--csv", "song.evt"], "--csv and --svg cannot be used together"),
            ("evtdump", ["--csv", "--audio", "a.wav", "song.evt"], "--csv and --audio cannot be used together"),
            ("evtdump", ["--audio=-", "--csv", "song.evt"], "--csv and --audio cannot be used together"),
            ("evtdump", ["song.evt", "--svg"], "--svg: 1 required FILE missing"),
        ]
        for name, args, problem in cases:
            with self.subTest(args=[name, *args]):
                r = run(name, args, self.dir)
                expected = f"{name}: {problem}\n{USAGE[name]}Try '{name} --help' for more information.\n"
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (2, b"", expected))
                self.assertEqual(sorted(os.listdir(self.dir)), ["song.evt", "song.log"])

    def test_values_and_names_that_begin_with_a_dash_are_no_options(self):
        # "--svg -" draws onto standard output; after "--" every word is a name
        r = run("evtdump", ["--svg", "-", "song.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertIn(b"<svg", r.stdout[:200])
        r = run("logtoevt", ["--", "song.log", "-x.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(self.read("-x.evt"), WORKED_EVENTS)

    def test_help_and_version_that_cannot_be_written_fail(self):
        for name in PROGRAMS:
            for option in ("--help", "--version"):
                with self.subTest(program=name, option=option):
                    with open("/dev/full", "wb") as full:
                        r = run(name, [option], self.dir, stdout=full)
                    self.assertEqual((r.returncode, r.stderr.decode()),
                                     (1, f"{name}: standard output: No space left on device\n"))
                    # standard output closed, as the shell's >&- leaves it
                    r = subprocess.run(["sh", "-c", 'exec "$@" >&-', "sh", e2e.program(name), option],
                                       stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual((r.returncode, r.stderr.decode()),
                                     (1, f"{name}: standard output: Bad file descriptor\n"))

    def test_help_fits_80_columns_and_names_every_option(self):
        options = {"logtoevt": ["--help", "--force", "--stats", "--version", "INPUT", "OUTPUT", "--output-dir DIR ",
                                "--jobs N ", "--quiet", "--strict", "--stats-json FILE "],
                   "evtdump": ["--help", "--csv", "--svg FILE", "--version", "INPUT"]}
        for name in PROGRAMS:
            with self.subTest(program=name):
                r = run(name, ["--help"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                text = r.stdout.decode()
                self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])
                for option in options[name]:
                    self.assertIn(option, text)
                r = run(name, ["--version"], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"{name} 1.0.0\n".encode(), b""))


if __name__ == "__main__":
    e2e.main()
