"""logtoevt INPUT [OUTPUT], end to end: what a script sees (exit status,
standard error) and what is left on disk after a failure."""

import glob
import json
import os
import pty
import re
import resource
import signal
import stat
import subprocess
import threading

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

OLD_OUTPUT = b"the old output"
USAGE = "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n       logtoevt [OPTIONS] -o DIR FILE...\n"


def report(name, reason, message, address):
    """The failure line: program, file, the system's reason, then the report."""
    return f"logtoevt: {name}: {reason} ({message} in module LOGTOEVT at address {address})\n"


def run(args, cwd, stdin=None, prefix=(), program=None):
    return subprocess.run(list(prefix) + [program or e2e.program(), *args], cwd=cwd, input=stdin,
                          capture_output=True, timeout=120)


class CommandLine(e2e.ScratchTest):
    def temporaries(self):
        return glob.glob(os.path.join(self.dir, "**", ".logtoevt-*"), recursive=True)

    def assert_failed(self, r, expected_stderr):
        self.assertEqual((r.returncode, r.stderr.decode(), r.stdout), (1, expected_stderr, b""))
        self.assertEqual(self.temporaries(), [])

    def test_same_bytes_as_the_dialogue(self):
        logs = {"worked.log": WORKED_EXAMPLE}
        for seed in (1, 2, 3):
            logs[f"song{seed}.log"] = e2e.generated_log("music", 300_000, seed)
        for name, data in logs.items():
            with self.subTest(name):
                self.write(name, data)
                e2e.run_dialogue([name, "dialogue.evt"], self.dir)
                r = run(["-q", "-f", name, "cli.evt"], self.dir)  # generated songs key channel 6 too
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                self.assertEqual(self.read("cli.evt"), self.read("dialogue.evt"))

    def test_worked_example_replaces_an_existing_output(self):
        self.write("song.log", WORKED_EXAMPLE)
        self.write("song.evt", b"\xff" * 1000)
        r = run(["--force", "song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
        self.assertEqual(sorted(os.listdir(self.dir)), ["song.evt", "song.log"])

    def test_replaced_output_keeps_its_permissions(self):
        self.write("song.log", WORKED_EXAMPLE)
        for mode in (0o600, 0o640, 0o664):
            with self.subTest(mode=oct(mode)):
                self.write("song.evt", OLD_OUTPUT)
                os.chmod(self.path("song.evt"), mode)
                self.assertEqual(run(["-f", "song.log", "song.evt"], self.dir).returncode, 0)
                self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("song.evt")).st_mode), mode)

    def test_standard_streams_in_a_pipe(self):
        data = e2e.generated_log("music", 300_000, 4)
        self.write("song.log", data)
        run(["song.log", "expected.evt"], self.dir)
        logtoevt = e2e.program()
        r = subprocess.run(f"cat song.log | '{logtoevt}' -q - - | cat > piped.evt", shell=True, cwd=self.dir,
                           capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(self.read("piped.evt"), self.read("expected.evt"))
        # and each end alone
        self.assertEqual(run(["-", "-"], self.dir, stdin=data).stdout, self.read("expected.evt"))
        self.assertEqual(run(["song.log", "-"], self.dir).stdout, self.read("expected.evt"))

    def test_stats_summary_on_standard_error(self):
        self.write("song.log", WORKED_EXAMPLE)
        r = run(["--stats", "-", "-"], self.dir, stdin=WORKED_EXAMPLE)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, WORKED_EVENTS)
        self.assertEqual(r.stderr.decode(),
                         "duration            0:00.07\n"
                         "frame ticks         4\n"
                         "changed frames      2\n"
                         "long delays         0\n"
                         "volume events       5\n"
                         "attack events       0\n"
                         "decay1 events       0\n"
                         "decay2 events       0\n"
                         "sustain events      5\n"
                         "release events      5\n"
                         "delay events        2\n"
                         "key events          2\n"
                         "tone events         1\n"
                         "bytes in            16\n"
                         "bytes out           36\n"
                         "bytes per second    540.0\n"
                         "largest frame       34 bytes at frame 1\n"
                         "voice   tone volume attack decay1 decay2 sustain release key\n"
                         "1          1      1      0      0      0       1       1   2\n"
                         "2          0      1      0      0      0       1       1   0\n"
                         "3          0      1      0      0      0       1       1   0\n"
                         "4          0      1      0      0      0       1       1   0\n"
                         "5          0      1      0      0      0       1       1   0\n"
                         "channel 6 key-ons   0\n"
                         "channels            1,2,3,4,5\n"
                         "trailing idle ticks 0\n"
                         "samples (DAC)       0:00.00\n"
                         "voice 1 carried up  0 notes\n"
                         "voice 2 carried up  0 notes\n"
                         "voice 3 carried up  0 notes\n"
                         "voice 4 carried up  0 notes\n"
                         "voice 5 carried up  0 notes\n")

    def test_stats_count_trailing_idle_frames_and_long_delays(self):
        # one changed frame, 31 idle (a delay event 63), 5 more idle that leave no trace
        log = bytes(37)
        r = run(["--stats", "-", "-"], self.dir, stdin=log)
        figures = dict(line.rsplit(None, 1) for line in r.stderr.decode().splitlines()[:16])
        self.assertEqual((figures["frame ticks"], figures["changed frames"], figures["long delays"]), ("37", "1", "1"))
        self.assertEqual(figures["bytes out"], str(len(r.stdout)))

    def test_failures_report_on_standard_error_and_exit_1(self):
        self.write("song.log", WORKED_EXAMPLE)
        os.mkdir(self.path("folder"))
        os.link(self.path("song.log"), self.path("hardlink.log"))
        cases = [
            (["", "out.evt"], report("''", "empty file name", "Bad file name or number", "1100:0011")),
            (["song.log", ""], report("''", "empty file name", "Bad file name or number", "1100:0012")),
            (["song.log", "nofolder/out.evt"],
             report("nofolder/out.evt", "No such file or directory", "Path not found", "1100:0032")),
            (["song.log", "song.log"],
             report("song.log", "input and output are the same file", "Path/File access error", "1100:0070")),
            (["-f", "song.log", "./hardlink.log"],
             report("./hardlink.log", "input and output are the same file", "Path/File access error", "1100:0070")),
            (["song.log", "folder"], report("folder", "Is a directory", "Path/File access error", "1100:0042")),
            (["song.log", "/dev/full"], report("/dev/full", "No space left on device", "Disk full", "1200:0002")),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assert_failed(run(args, self.dir), expected)
                self.assertFalse(os.path.exists(self.path("out.evt")))
        self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)

    def test_missing_input_is_never_created(self):
        self.write("out.evt", OLD_OUTPUT)
        self.assert_failed(run(["nothere.log", "out.evt"], self.dir),
                           report("nothere.log", "No such file or directory", "File not found", "1100:0091"))
        self.assertFalse(os.path.exists(self.path("nothere.log")))
        self.assertEqual(self.read("out.evt"), OLD_OUTPUT)

    def test_failure_while_converting_leaves_the_old_output(self):
        # a key-on and a key-off per tick: two event bytes a tick, several blocks in all
        self.write("song.log", bytes([1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0]) * 60000)
        self.write("out.evt", OLD_OUTPUT)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write then fails with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        r = subprocess.run([e2e.program(), "-f", "song.log", "out.evt"], cwd=self.dir, capture_output=True,
                           timeout=120, preexec_fn=limit_file_size)
        self.assert_failed(r, report("out.evt", "File too large", "Disk full", "1200:0002"))
        self.assertEqual(self.read("out.evt"), OLD_OUTPUT)

    def test_refusals_of_the_file_system(self):
        """As an unprivileged user: root would be let through."""
        prefix, program = self.unprivileged()
        self.write("song.log", WORKED_EXAMPLE)
        os.chmod(self.path("song.log"), 0o644)
        self.write("secret.log", WORKED_EXAMPLE)
        os.chmod(self.path("secret.log"), 0)
        self.write("locked.evt", OLD_OUTPUT)
        os.chmod(self.path("locked.evt"), 0o444)
        os.mkdir(self.path("shut"))
        self.write("shut/out.evt", OLD_OUTPUT)
        os.chmod(self.path("shut/out.evt"), 0o666)
        os.chmod(self.path("shut"), 0o555)
        cases = [
            (["secret.log", "out.evt"],
             report("secret.log", "Permission denied", "Path/File access error", "1100:0041"), None),
            (["-f", "song.log", "locked.evt"],
             report("locked.evt", "Permission denied", "Path/File access error", "1100:0042"), "locked.evt"),
            (["song.log", "shut/new.evt"],
             report("shut/new.evt", "Permission denied", "Path/File access error", "1100:00A2"), None),
        ]
        for args, expected, kept in cases:
            with self.subTest(args=args):
                self.assert_failed(run(args, self.dir, prefix=prefix, program=program), expected)
                if kept:
                    self.assertEqual(self.read(kept), OLD_OUTPUT)
        os.chmod(self.path("shut"), 0o755)

    def test_fifo_output_is_written_directly(self):
        self.write("song.log", WORKED_EXAMPLE)
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        received = []

        def read_all():
            with open(fifo, "rb") as f:
                received.append(f.read())

        reader = threading.Thread(target=read_all)
        reader.start()
        r = run(["song.log", "out.fifo"], self.dir)
        reader.join(timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(received, [WORKED_EVENTS])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(self.temporaries(), [])

    def test_interrupt_or_termination_leaves_the_old_output(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                fifo = self.path(f"in-{sig.name}.fifo")
                os.mkfifo(fifo)
                self.write("out.evt", OLD_OUTPUT)
                p = subprocess.Popen([e2e.program(), "-f", fifo, "out.evt"], cwd=self.dir, stderr=subprocess.PIPE)
                with open(fifo, "wb") as w:  # opens once the program reads: its handler is in place by then
                    w.write(e2e.generated_log("music", 80_000, 5))
                    w.flush()
                    p.send_signal(sig)
                    # it ends; or, where the signal did not break its read, it has taken the signal and
                    # waits for more of the log, whose end then ends it
                    e2e.wait_until(lambda: p.poll() is not None or
                                   (not e2e.signal_pending(p.pid) and e2e.sits_in(p.pid, "read", "poll")),
                                   "ended or took the signal")
                _, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, err), (128 + sig, b""))
                self.assertEqual(self.read("out.evt"), OLD_OUTPUT)
                self.assertEqual(self.temporaries(), [])

    def test_help_and_version(self):
        r = run(["--help"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertIn(USAGE, r.stdout.decode())
        self.assertIn("--stats", r.stdout.decode())
        r = run(["--version"], self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"logtoevt 1.0.0\n", b""))

    def test_input_alone_writes_its_name_with_evt_beside_it(self):
        """logtoevt FILE: FILE's name with .evt in place of its extension, in
        FILE's folder, under the rules of a named output."""
        os.mkdir(self.path("v1.2"))  # a dotted folder name
        os.mkdir(self.path("elsewhere"))
        for name in ("song.log", "tune", "v1.2/song", "v1.2/a.b.log", ".log", "kept.log", "forced.log"):
            self.write(name, WORKED_EXAMPLE)
        self.write("kept.evt", OLD_OUTPUT)
        self.write("forced.evt", OLD_OUTPUT)
        self.write("stream.evt", WORKED_EVENTS)
        exists = "logtoevt: kept.evt: File exists (use -f or --force to replace it)\n"
        own = ("logtoevt: stream.evt: already ends in .evt, so it would be its own output (name the OUTPUT)\n"
               + USAGE + "Try 'logtoevt --help' for more information.\n")
        cases = [  # what, arguments, folder it runs in, status, standard error, the output and its bytes
            ("plain", ["song.log"], ".", 0, "", "song.evt", WORKED_EVENTS),
            ("beside it, not in the current folder", ["../v1.2/a.b.log"], "elsewhere", 0, "", "v1.2/a.b.evt",
             WORKED_EVENTS),
            ("no extension", ["tune"], ".", 0, "", "tune.evt", WORKED_EVENTS),
            ("dotted folder, no extension", ["v1.2/song"], ".", 0, "", "v1.2/song.evt", WORKED_EVENTS),
            ("a leading dot is part of the name", [".log"], ".", 0, "", ".log.evt", WORKED_EVENTS),
            ("existing, without -f", ["kept.log"], ".", 1, exists, "kept.evt", OLD_OUTPUT),
            ("existing, with -f", ["-f", "forced.log"], ".", 0, "", "forced.evt", WORKED_EVENTS),
            ("already .evt", ["stream.evt"], ".", 2, own, "stream.evt", WORKED_EVENTS),
        ]
        for what, args, folder, status, stderr, output, data in cases:
            with self.subTest(what):
                r = run(args, self.path(folder))
                self.assertEqual((r.returncode, r.stderr.decode(), r.stdout), (status, stderr, b""))
                self.assertEqual(self.read(output), data)
                self.assertEqual(os.listdir(self.path("elsewhere")), [])
                self.assertEqual(self.temporaries(), [])
        with self.subTest("- alone: standard input to standard output"):
            r = run(["-"], self.dir, stdin=WORKED_EXAMPLE)
            self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b"", WORKED_EVENTS))
        with self.subTest("- alone, standard output a terminal: nothing binary there"):
            main, side = pty.openpty()
            try:
                r = subprocess.run([e2e.program(), "-"], cwd=self.dir, input=WORKED_EXAMPLE, stdout=side,
                                   stderr=subprocess.PIPE, timeout=60)
            finally:
                os.close(side)
            os.set_blocking(main, False)
            try:
                shown = os.read(main, 4096)
            except OSError:  # nothing was written to it
                shown = b""
            os.close(main)
            self.assertEqual((r.returncode, r.stderr.decode(), shown),
                             (1, "logtoevt: standard output: is a terminal, and the event stream is binary "
                                 "(use -f or --force to write it there)\n", b""))
        self.assertEqual(sorted(os.listdir(self.dir)),
                         sorted([".log", ".log.evt", "elsewhere", "forced.evt", "forced.log", "kept.evt", "kept.log",
                                 "song.evt", "song.log", "stream.evt", "tune", "tune.evt", "v1.2"]))
        self.assertEqual(sorted(os.listdir(self.path("v1.2"))), ["a.b.evt", "a.b.log", "song", "song.evt"])

    def test_stats_columns_as_wide_as_their_counts(self):
        """Voice 1 keyed on and off at every tick and its tone changed at every
        other: four- and five-digit counts in the voice table, of each file and
        of a batch's totals, each under its kind's name and apart from the next."""
        def keyed(times):  # four ticks: tone A and key on, key off, tone B and key on, key off
            return bytes([1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0,
                          1, 0xA0, 0x20, 1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0]) * times
        self.write("a.log", keyed(3000))  # 12000 key events, 6000 tone events
        self.write("b.log", keyed(2000))  # 8000 and 4000; the totals 20000 and 10000
        os.mkdir(self.path("out"))
        r = run(["-j", "1", "--stats", "--stats-json", "report.jsonl", "-o", "out", "a.log", "b.log"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("report.jsonl")) as f:
            voices = {o["file"]: o["voices"] for o in map(json.loads, f)}
        self.assertEqual(voices["a.log"][0]["key"], 12000)
        self.assertEqual(voices["b.log"][0]["tone"], 4000)
        voices["total"] = [{kind: a[kind] + (b[kind] if kind != "voice" else 0) for kind in a} for a, b in zip(voices["a.log"], voices["b.log"])]
        single = run(["--stats", "a.log", "-"], self.dir).stderr.decode()
        lines = r.stderr.decode().splitlines()
        tables = {"single": (single.splitlines(), voices["a.log"])}
        for heading in ("a.log", "b.log", "total"):
            tables[heading] = (lines[lines.index(heading):], voices[heading])
        for what, (text, counts) in tables.items():
            with self.subTest(what):
                at = next(i for i, line in enumerate(text) if line.startswith("voice "))
                header, rows = text[at], text[at + 1:at + 6]
                names = [(m[0], m.end()) for m in re.finditer(r"\S+", header)][1:]
                for voice, row in zip(counts, rows):
                    figures = [(m[0], m.end()) for m in re.finditer(r"\S+", row)]
                    self.assertEqual(figures[0][0], str(voice["voice"]), row)
                    # each count ends where its kind's name ends, a space or more before it
                    self.assertEqual([(str(voice[name]), end) for name, end in names], figures[1:], (header, row))

    def test_wrong_usage_exits_2(self):
        self.write("song.log", WORKED_EXAMPLE)
        for args in (["song.log", "a.evt", "b.evt"], ["--bogus", "song.log", "a.evt"], ["--stat"]):
            with self.subTest(args=args):
                r = run(args, self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                err = r.stderr.decode()
                self.assertTrue(err.startswith("logtoevt: "), err)
                self.assertIn(USAGE, err)
                self.assertEqual(len(err.splitlines()), 4, err)
        self.assertEqual(sorted(os.listdir(self.dir)), ["song.log"])

    def test_names_after_double_dash(self):
        self.write("-song.log", WORKED_EXAMPLE)
        r = run(["--", "-song.log", "-out.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("-out.evt"), WORKED_EVENTS)


if __name__ == "__main__":
    e2e.main()
