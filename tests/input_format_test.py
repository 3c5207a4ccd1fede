"""What the command line takes for a register log: a file of another format
is not converted, and a second log named is never replaced by the events
of the first."""

import gzip
import os
import subprocess

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

OLD_OUTPUT = b"the old output"

# Files whose start is plainly not a register log, and what the message says they look like.
OTHER_FORMATS = [
    ("song.wav", b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00",
     'a RIFF file of WAVE sound (signature "RIFF", then "WAVE")'),
    ("song.log.gz", gzip.compress(WORKED_EXAMPLE), "gzip-compressed data (signature 1F 8B)"),
    ("songs.zip", b"PK\x03\x04\x14\x00\x00\x00\x08\x00", 'a zip archive (signature "PK" 03 04)'),
    ("README.md", b"# Songs\n\nThe logs of the game.\n", 'text (it starts "# Songs")'),
    ("song.vgm", b"Vgm \x10\x02\x00\x00\x71\x01\x00\x00", 'a file of another format (signature "Vgm ")'),
]


def run(args, cwd, **kwargs):
    return subprocess.run([e2e.program(), *args], cwd=cwd, capture_output=True, timeout=60, **kwargs)


class OtherFormats(e2e.ScratchTest):
    def test_another_format_is_refused_and_nothing_written(self):
        for name, data, looks_like in OTHER_FORMATS:
            with self.subTest(name):
                self.write(name, data)
                line = f"logtoevt: {name}: not converted: it looks like {looks_like}, not a register log\n"
                r = run([name, "new.evt"], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", line))
                self.assertFalse(os.path.exists(self.path("new.evt")))
                # forced over an existing output: that output stays as it was
                self.write("old.evt", OLD_OUTPUT)
                r = run(["-f", name, "old.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()), (1, line))
                self.assertEqual(self.read("old.evt"), OLD_OUTPUT)
                # from standard input to standard output: no byte goes out
                with open(self.path(name), "rb") as f:
                    r = run(["-", "-"], self.dir, stdin=f)
                self.assertEqual((r.returncode, r.stdout), (1, b""))
                self.assertIn("not converted: it looks like " + looks_like, r.stderr.decode())
                os.remove(self.path(name))
                os.remove(self.path("old.evt"))
                self.assertEqual(os.listdir(self.dir), [])

    def test_a_batch_converts_the_logs_and_refuses_the_others(self):
        os.mkdir(self.path("out"))
        self.write("song.log", WORKED_EXAMPLE)
        self.write("other.wav", OTHER_FORMATS[0][1])
        r = run(["-q", "--stats-json", "r.jsonl", "-o", "out", "song.log", "other.wav"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), f"logtoevt: other.wav: not converted: it looks like {OTHER_FORMATS[0][2]}, "
                                            "not a register log\n")
        self.assertEqual(os.listdir(self.path("out")), ["song.evt"])
        self.assertEqual(self.read("out/song.evt"), WORKED_EVENTS)

    def test_the_dialogue_converts_whatever_it_is_given(self):
        for name, data, _ in OTHER_FORMATS:
            with self.subTest(name):
                self.write(name, data)
                r = e2e.run_dialogue([name, "out.evt"], self.dir)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.decode().endswith("Converting...\n\n"), r.stdout)
                self.assertTrue(os.path.exists(self.path("out.evt")))
                os.remove(self.path("out.evt"))


class TwoLogs(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        self.first = self.write("a.log", WORKED_EXAMPLE)
        self.second = e2e.generated_log("music", 20000, 7)
        self.write("b.log", self.second)

    def test_a_second_log_is_never_replaced(self):
        line = ("logtoevt: b.log: is a register log too, not replaced: two logs were named (to convert several logs, "
                "name a folder for their streams: -o DIR)\n")
        for force in ([], ["-f"], ["--force", "--strict"]):
            with self.subTest(force=force):
                r = run([*force, "a.log", "b.log"], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (1, b"", line))
                self.assertEqual(self.read("b.log"), self.second)
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.log", "b.log"])
        # a link to the log is the log
        os.symlink("b.log", self.path("link.evt"))
        r = run(["-f", "a.log", "link.evt"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("two logs were named", r.stderr.decode())
        self.assertEqual(self.read("b.log"), self.second)

    def test_a_second_log_is_never_the_midi_file_nor_the_report(self):
        # as `logtoevt -f --midi *.log` would name them
        for args, what in ((["--midi", "b.log", "a.log", "a.evt"], "the MIDI file (--midi"),
                           (["--stats-json", "b.log", "a.log", "a.evt"], "the budget report (--stats-json"),
                           (["--stats-json", "b.log", "-o", "out", "a.log"], "the budget report (--stats-json")):
            with self.subTest(args=args):
                os.makedirs(self.path("out"), exist_ok=True)
                r = run(["-f", *args], self.dir)
                self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                 (1, b"", f"logtoevt: b.log: is a register log, not replaced by {what} names the file "
                                          "to write)\n"))
                self.assertEqual(self.read("b.log"), self.second)
                self.assertEqual(sorted(os.listdir(self.dir)), ["a.log", "b.log", "out"])
                self.assertEqual(os.listdir(self.path("out")), [])

    def test_a_stream_is_replaced_when_forced(self):
        self.assertEqual(run(["a.log", "a.evt"], self.dir).returncode, 0)
        self.write("b.log", WORKED_EXAMPLE + WORKED_EXAMPLE)  # the song changed: its stream is made again
        r = run(["-f", "b.log", "a.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertNotEqual(self.read("a.evt"), WORKED_EVENTS)
        for old in (b"", OLD_OUTPUT):  # an empty file, or one of anything else
            self.write("a.evt", old)
            self.assertEqual(run(["-f", "a.log", "a.evt"], self.dir).returncode, 0)
            self.assertEqual(self.read("a.evt"), WORKED_EVENTS)


if __name__ == "__main__":
    e2e.main()
