"""The one rule for every file that logtoevt and evtdump write: the events,
the report of --stats-json, the picture, the sound, the listing. Each is
refused when it is an input or another output of the run, by what it is and
not by its name; an existing file is replaced only when forced and only by a
whole result; a planted link is not followed; a lost report fails the run."""

import glob
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import threading
import time
import wave

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

NOBODY = 65534
OLD = b"the old content"


def run(args, cwd, program="logtoevt", **kwargs):
    kwargs.setdefault("capture_output", True)
    return subprocess.run([e2e.program(program), *args], cwd=cwd, timeout=120, **kwargs)


def shell(command, cwd, timeout=120):
    return subprocess.run(command, shell=True, cwd=cwd, capture_output=True, timeout=timeout, executable="/bin/bash")


# Events of voice 1: a note keyed on, then delay events of 31 frame ticks each.
NOTE_ON = [32, 129, 44, 0, 31, 5, 31, 10, 0, 15, 0, 20, 32, 25, 8, 65]


def long_delays(count):
    return bytes(NOTE_ON + [63] * count)


def sanitized():
    return "sanitize" in e2e.BUILD_DIR


def waiting(pid):
    """True while process `pid` sleeps (waits for input), False while it runs."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] == "S"


# Unseen characters that a terminal acts on: C0 (ESC), DEL, C1 in UTF-8 and as the lone byte.
CONTROLS = "a\x1b[31mred\x7f\u009b\udc9bz"
RAW_CONTROLS = (b"\x1b", b"\x7f", b"\x9b")


class EveryOutput(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        self.write("in.log", WORKED_EXAMPLE)
        self.write("song.evt", WORKED_EVENTS)

    def temporaries(self):
        return glob.glob(os.path.join(self.dir, "**", ".logtoevt-*"), recursive=True)

    def small_disk(self, size="512k"):
        """A tmpfs of `size` at disk/, unmounted at the end; skips where mounting is not allowed."""
        os.mkdir(self.path("disk"))
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", self.path("disk")],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("a small disk (tmpfs) cannot be mounted here: " + r.stderr.decode().strip())
        self.mounted = self.path("disk")
        return self.mounted

    def tearDown(self):
        if getattr(self, "mounted", None):
            subprocess.run(["umount", "-l", self.mounted])
        super().tearDown()

    def fill(self, folder):
        """Writes a file into `folder` until its disk is full."""
        with open(os.path.join(folder, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\0" * 4096)
            except OSError:
                pass
            try:
                while True:
                    f.write(b"\0")
            except OSError:
                pass

    def test_the_report_is_never_the_input_nor_the_events(self):
        # standard input is the log, under every name it has
        for name in ("in.log", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"):
            with self.subTest(report=name), open(self.path("in.log"), "rb") as log:
                r = run(["--stats-json", name, "-", "o.evt"], self.dir, stdin=log)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"logtoevt: --stats-json {name}: is also the input standard input\n", r.stderr.decode())
                self.assertEqual(self.read("in.log"), WORKED_EXAMPLE)
                self.assertFalse(os.path.exists(self.path("o.evt")))
        # standard output takes the events, under every name it has; a file or a pipe
        cases = [(["--stats-json", "/dev/stdout", "in.log", "-"], "/dev/stdout: is also the output standard output"),
                 (["--stats-json", "/proc/self/fd/1", "in.log", "-"],
                  "/proc/self/fd/1: is also the output standard output"),
                 (["--stats-json", "-", "in.log", "/dev/stdout"], "-: is also the output /dev/stdout")]
        for args, refusal in cases:
            with self.subTest(args=args):
                with open(self.path("m.evt"), "wb") as out:
                    r = run(["-q", *args], self.dir, stdout=out, stderr=subprocess.PIPE, capture_output=False)
                self.assertEqual(r.returncode, 2)
                self.assertIn(f"logtoevt: --stats-json {refusal}\n", r.stderr.decode())
                self.assertEqual(self.read("m.evt"), b"")
                quoted = " ".join(f"'{a}'" for a in args)
                r = shell(f"'{e2e.program()}' -q {quoted} | cat > piped.evt", self.dir)
                self.assertEqual(self.read("piped.evt"), b"")
                self.assertIn(f"logtoevt: --stats-json {refusal}\n", r.stderr.decode())

    def test_a_pipe_that_the_program_writes_itself_is_no_input(self):
        # read through its own name it would never end: its writer is the program
        cases = [(f"'{e2e.program()}' /dev/stdout x.evt | cat", 1,
                  "logtoevt: /dev/stdout: Resource deadlock avoided"),
                 (f"'{e2e.program('evtdump')}' /dev/stdout | cat", 1, "evtdump: /dev/stdout: Resource deadlock avoided"),
                 (f"cat in.log | '{e2e.program()}' --stats-json /dev/stdin - o.evt; exit $?", 2,
                  "logtoevt: --stats-json /dev/stdin: is also the input standard input")]
        for command, status, message in cases:
            with self.subTest(command=command):
                r = shell("set -o pipefail; " + command, self.dir, timeout=30)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertTrue(r.stderr.decode().startswith(message), r.stderr)
        self.assertFalse(os.path.exists(self.path("x.evt")))
        self.assertFalse(os.path.exists(self.path("o.evt")))

    def test_evtdump_replaces_no_file_unasked(self):
        self.write("song.svg", b"<svg xmlns='http://www.w3.org/2000/svg'/>\n")
        self.write("song.log", WORKED_EXAMPLE)
        self.write("old.wav", OLD)
        self.write("old.mid", OLD)
        # names swapped, a log named as the picture, a sound over a sound, notes over notes
        for args, output in ((["--svg", "song.evt", "song.svg"], "song.evt"),
                             (["--svg", "song.log", "song.evt"], "song.log"),
                             (["--audio", "old.wav", "song.evt"], "old.wav"),
                             (["--midi", "old.mid", "song.evt"], "old.mid")):
            with self.subTest(args=args):
                r = run(args, self.dir, program="evtdump")
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (1, f"evtdump: {output}: File exists (use -f or --force to replace it)\n"))
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
        self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)
        self.assertEqual(self.read("old.wav"), OLD)
        # forced, a damaged stream draws or sounds nothing in place of the old file
        self.write("old.svg", OLD)
        self.write("damaged.evt", WORKED_EVENTS + bytes([200]))
        for option, output in (("--svg", "old.svg"), ("--audio", "old.wav"), ("--midi", "old.mid")):
            with self.subTest(option=option):
                r = run(["-f", option, output, "damaged.evt"], self.dir, program="evtdump")
                self.assertEqual(r.returncode, 1)
                self.assertIn("is never written; the rest is not read", r.stderr.decode())
                self.assertEqual(self.read(output), OLD)
        # and a whole stream replaces them
        for option, output, start in (("--svg", "old.svg", b"<svg"), ("--audio", "old.wav", b"RIFF"),
                                      ("--midi", "old.mid", b"MThd")):
            with self.subTest(option=option, forced=True):
                r = run(["--force", option, output, "song.evt"], self.dir, program="evtdump")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(self.read(output).startswith(start))
        self.assertEqual(self.temporaries(), [])

    def test_outputs_without_a_name_are_wrong_usage(self):
        for option in ("--svg", "--audio", "--midi", "--stems"):
            with self.subTest(option=option):
                r = run([option, "", "song.evt"], self.dir, program="evtdump")
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertTrue(r.stderr.decode().startswith(f"evtdump: {option}: an empty name is no file\n"))
        # nor is the report's file: an empty name is no report unasked
        r = run(["--stats-json", "", "in.log", "o.evt"], self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.decode().startswith("logtoevt: --stats-json: an empty name is no file\n"))
        self.assertFalse(os.path.exists(self.path("o.evt")))

    def test_a_signal_stops_a_sound_of_long_delays_at_once(self):
        # a stream of long delays is days of sound at a slow rate of ticks
        # (one delay event is 9 hours at 0.001 ticks a second, 5 GB); the
        # sound so far is kept whole, and what comes after the signal is what
        # was on its way, not the rest of a delay. Told by the bytes, not by
        # the time: the timer only ends a program that hangs
        most_after = 16 << 20  # the pipe's room and a block in the making, many times over
        for rate, count in (("0.001", 5000), ("60", 200000)):
            with self.subTest(ticks_per_second=rate):
                self.write("t.evt", long_delays(count))
                p = subprocess.Popen([e2e.program("evtdump"), "--ticks-per-second", rate, "--audio", "-", "t.evt"],
                                     cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                hang = threading.Timer(300, p.kill)
                hang.start()
                try:
                    p.stdout.read(65536)  # the sound is on its way
                    p.send_signal(signal.SIGTERM)
                    after = 0
                    while after <= most_after and (chunk := p.stdout.read1(1 << 16)):
                        after += len(chunk)
                    self.assertLessEqual(after, most_after, "the sound went on after SIGTERM")
                    self.assertEqual((p.wait(), p.stderr.read()), (128 + signal.SIGTERM, b""))
                finally:
                    hang.cancel()
                    p.kill()
                    p.wait()
                    p.stdout.close()
                    p.stderr.close()

    def test_a_signal_ends_evtdump_writing_into_a_pipe_that_nobody_reads(self):
        # the sound, or a MIDI file larger than a pipe holds, to a reader that
        # takes nothing: the program waits on the full pipe until the signal
        self.write("long.evt", long_delays(200000))
        self.write("m.log", e2e.generated_log("music", 4_000_000, 3))
        self.assertEqual(run(["m.log", "notes.evt"], self.dir).returncode, 0)
        for option, stream in (("--audio", "long.evt"), ("--midi", "notes.evt")):
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(output=option, signal=sig.name):
                    self.write("old.svg", OLD)
                    p = subprocess.Popen([e2e.program("evtdump"), "-f", "--svg", "old.svg", option, "-", stream],
                                         cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                    try:
                        e2e.wait_until(lambda: e2e.sits_in(p.pid, "write", "poll"), "waited on the full pipe", p)
                        p.send_signal(sig)
                        self.assertEqual(p.wait(timeout=30), 128 + sig)
                        self.assertEqual(p.stderr.read(), b"")
                    finally:
                        p.kill()
                        p.wait()
                        p.stdout.close()
                        p.stderr.close()
                    self.assertEqual(self.read("old.svg"), OLD)
                    self.assertEqual(self.temporaries(), [])

    def test_a_signal_that_ends_the_program_or_a_closed_pipe_leaves_no_temporary_file(self):
        # without unnamed files every output waits in a named file, and one run of evtdump holds seven at once:
        # a picture, a sound and the five stems; each goes when the run ends, however it ends
        self.write("t.evt", long_delays(200000))
        os.mkdir(self.path("stems"))
        env = e2e.no_unnamed_files()
        outputs = ["--svg", "stems/roll.svg", "--stems", "stems", "t.evt"]
        with self.subTest(ended_by="SIGQUIT"):
            p = subprocess.Popen([e2e.program("evtdump"), "--audio", "stems/mix.wav", *outputs], cwd=self.dir,
                                 stderr=subprocess.PIPE, env=env)
            e2e.wait_until(lambda: len(self.temporaries()) == 7, "the seven temporary files", p)
            p.send_signal(signal.SIGQUIT)
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, -signal.SIGQUIT, err)
            self.assertEqual((self.temporaries(), os.listdir(self.path("stems"))), ([], []))
        with self.subTest(ended_by="a closed pipe"):
            r = subprocess.run(f"'{e2e.program('evtdump')}' --audio - {' '.join(outputs)} | head -c 100 >/dev/null; "
                               "echo ${PIPESTATUS[0]}", shell=True, executable="/bin/bash", cwd=self.dir,
                               capture_output=True, timeout=120, env=env)
            self.assertEqual((r.stdout, r.stderr), (b"141\n", b""))
            self.assertEqual((self.temporaries(), os.listdir(self.path("stems"))), ([], []))

    def test_a_picture_of_long_delays_at_a_slow_rate_stays_small(self):
        # 5 MB of delays at 0.001 ticks per second: thousands of years of a
        # song, drawn with a dozen labels, within 96 MiB of memory
        if sanitized():
            self.skipTest("the sanitizers reserve far more address space than any limit allows")
        self.write("t.evt", long_delays(5_000_000))

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (96 << 20, 96 << 20))

        r = run(["--ticks-per-second", "0.001", "--svg", "t.svg", "t.evt"], self.dir, program="evtdump",
                preexec_fn=limit)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        picture = self.read("t.svg")
        self.assertLess(len(picture), 1 << 20)
        self.assertLessEqual(picture.count(b"text-anchor=\"middle\""), 13)

    def test_links_planted_in_a_shared_folder_are_not_followed_for_any_output(self):
        # another user's link in a sticky folder that everybody may write
        # (/tmp), leading to the superuser's file: not followed, even forced
        if os.geteuid() != 0:
            self.skipTest("a link of another user is made as the superuser")
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o1777)
        self.write("kept", OLD)
        # (program, arguments, the link, the name refused, what the link leads to)
        cases = [("logtoevt", ["-f", "--stats-json", "shared/r.jsonl", "in.log", "o.evt"], "shared/r.jsonl",
                  "shared/r.jsonl", "kept"),
                 ("evtdump", ["-f", "--svg", "shared/p.svg", "song.evt"], "shared/p.svg", "shared/p.svg", "kept"),
                 ("evtdump", ["-f", "--audio", "shared/s.wav", "song.evt"], "shared/s.wav", "shared/s.wav", "kept"),
                 # a link to a folder, which would take the new files wherever its owner chose
                 ("evtdump", ["-f", "--stems", "shared/stems", "song.evt"], "shared/stems",
                  "shared/stems/voice-1.wav", "private"),
                 ("logtoevt", ["-f", "in.log", "shared/folder/o.evt"], "shared/folder", "shared/folder/o.evt",
                  "private")]
        os.mkdir(self.path("private"))
        for program, args, link, refused, target in cases:
            with self.subTest(program=program, link=link):
                os.symlink(self.path(target), self.path(link))
                os.lchown(self.path(link), NOBODY, NOBODY)
                r = run(args, self.dir, program=program)
                # one line, the converter's with the address of the failure after it
                self.assertEqual(r.returncode, 1)
                line = re.escape(f"{program}: {refused}: Permission denied")
                self.assertRegex(r.stderr.decode(), f"^{line}( [(][^\n]*[)])?\n$")
                self.assertEqual((self.read("kept"), os.listdir(self.path("private"))), (OLD, []))
                self.assertTrue(os.path.islink(self.path(link)))

    def test_a_full_disk_leaves_the_old_sound_and_report(self):
        disk = self.small_disk()
        with open(os.path.join(disk, "old.wav"), "wb") as f:
            f.write(OLD)
        # ten seconds of sound: more than the disk holds
        self.write("long.evt", bytes(NOTE_ON + [63] * 20))
        r = run(["-f", "--audio", "disk/old.wav", "long.evt"], self.dir, program="evtdump")
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: disk/old.wav: No space left on device\n"))
        with open(os.path.join(disk, "old.wav"), "rb") as f:
            self.assertEqual(f.read(), OLD)
        with open(os.path.join(disk, "st.jsonl"), "wb") as f:
            f.write(OLD)
        self.fill(disk)
        r = run(["-f", "--stats-json", "disk/st.jsonl", "in.log", "o.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "logtoevt: disk/st.jsonl: No space left on device\n"))
        with open(os.path.join(disk, "st.jsonl"), "rb") as f:
            self.assertEqual(f.read(), OLD)
        self.assertEqual(self.temporaries(), [])

    def test_an_output_that_cannot_take_its_name_leaves_every_old_output_of_evtdump(self):
        # the last output is copied in place on a full disk whose folder takes
        # no new file from the user: the run fails, and the outputs before it
        # keep their old bytes too
        if os.geteuid() != 0:
            self.skipTest("needs root: a folder that another user may not write")
        nobody, program = self.unprivileged("evtdump")
        os.mkdir(self.path("disk"))
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0755", "tmpfs", self.path("disk")],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("a small disk (tmpfs) cannot be mounted here: " + r.stderr.decode().strip())
        self.mounted = self.path("disk")
        os.mkdir(self.path("tmp"), 0o777)
        os.chmod(self.path("tmp"), 0o777)
        self.write("long.evt", bytes(NOTE_ON + [63] * 20))
        os.chmod(self.path("long.evt"), 0o644)
        olds = ["pic.svg", "song.mid", "mix.wav", "disk/old.wav", "disk/voice-1.wav"]
        for name in olds:
            self.write(name, OLD)
            os.chown(self.path(name), NOBODY, NOBODY)
        self.fill(self.path("disk"))
        cases = [(["--svg", "pic.svg", "--midi", "song.mid", "--audio", "disk/old.wav"], "disk/old.wav"),
                 (["--svg", "pic.svg", "--audio", "mix.wav", "--voices", "1", "--stems", "disk"], "disk/voice-1.wav")]
        for outputs, failing in cases:
            with self.subTest(outputs=outputs):
                r = subprocess.run([*nobody, "env", "TMPDIR=" + self.path("tmp"), program, "-f", *outputs, "long.evt"],
                                   cwd=self.dir, capture_output=True, timeout=120)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (1, f"evtdump: {failing}: No space left on device\n"))
                self.assertEqual({name: self.read(name) for name in olds}, {name: OLD for name in olds})
                self.assertEqual((self.temporaries(), os.listdir(self.path("tmp"))), ([], []))

    def test_a_sound_appended_to_standard_output_is_one_readable_file(self):
        r = run(["--audio", "alone.wav", "song.evt"], self.dir, program="evtdump")
        self.assertEqual(r.returncode, 0)
        r = shell(f": > a.wav; '{e2e.program('evtdump')}' --audio - song.evt >> a.wav", self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        appended = self.read("a.wav")
        self.assertEqual(appended.count(b"RIFF"), 1)
        # the header's sizes say unknown, as a pipe's do; the samples are those of the file
        self.assertEqual(appended[44:], self.read("alone.wav")[44:])
        with wave.open(self.path("a.wav")) as w:
            self.assertEqual(len(w.readframes(1 << 30)), len(self.read("alone.wav")) - 44)

    def test_control_characters_of_c1_are_quoted_in_messages(self):
        cases = [(b"a\xc2\x9bb.log", "$'a\\xC2\\x9Bb.log'"), (b"a\x9bb.log", "$'a\\x9Bb.log'"),
                 (b"a\xc2\x85b.log", "$'a\\xC2\\x85b.log'"), (b"caf\xc3\xa9.log", "caf\u00e9.log")]
        for name, shown in cases:
            with self.subTest(name=name):
                for program in ("logtoevt", "evtdump"):
                    args = [name, b"x.evt"] if program == "logtoevt" else [name]
                    r = subprocess.run([e2e.program(program).encode(), *args], cwd=self.dir, capture_output=True,
                                       timeout=60)
                    self.assertEqual(r.returncode, 1)
                    line = r.stderr.decode("utf-8", "replace")
                    self.assertTrue(line.startswith(f"{program}: {shown}: No such file or directory"), line)
                    self.assertNotIn(b"\x9b", r.stderr.replace(b"\xc2\x9b", b""))

    def test_names_in_any_script_come_out_as_typed_in_every_message(self):
        # Cyrillic, CJK and kana: UTF-8 whose bytes include 0x80 to 0x9F, which are no C1 controls there
        for name in ("песня", "曲", "うた", "カラオケ"):
            os.mkdir(self.path(name))
            self.write(f"{name}/.logtoevt-AbCd1234.tmp", b"")  # as a kill leaves one without unnamed files
            self.write(f"{name}.svg", OLD)
            self.write(f"warned {name}.log", bytes([1, 0x28, 0xF6, 0]))  # a key-on on channel 6
            self.write(f"damaged {name}.evt", b"\xff")
            cases = [  # program, arguments, a line of standard error
                ("logtoevt", [f"{name}.log", "x.evt"], f"logtoevt: {name}.log: No such file or directory"),
                ("logtoevt", ["in.log", f"{name}.svg"], f"logtoevt: {name}.svg: File exists"),
                ("logtoevt", ["-f", f"warned {name}.log", "w.evt"], f"logtoevt: warned {name}.log: warning: 1 key-on"),
                ("logtoevt", ["-f", "-v", "in.log", f"{name}/x.evt"],
                 f"logtoevt: warning: a temporary file of an interrupted run: {name}/.logtoevt-AbCd1234.tmp\n"
                 f"logtoevt: {name}/x.evt: written as a new file"),
                ("logtoevt", [f"{name}.evt"], f"logtoevt: {name}.evt: already ends in .evt"),
                ("logtoevt", ["-o", name, "in.log", f"{name}/in.log"],
                 f"logtoevt: in.log and {name}/in.log would both write {name}/in.evt"),
                ("logtoevt", ["-j", "６", "-o", name, "in.log"], "logtoevt: --jobs: '６' is not a number"),
                ("evtdump", [f"{name}.evt"], f"evtdump: {name}.evt: No such file or directory"),
                ("evtdump", ["--svg", f"{name}.svg", "song.evt"], f"evtdump: {name}.svg: File exists"),
                ("evtdump", [f"damaged {name}.evt"], f"evtdump: damaged {name}.evt: byte offset 0:"),
                ("evtdump", ["--audio", f"{name}.xyz", "song.evt"], f"evtdump: {name}.xyz: not a sound file name"),
                ("evtdump", ["--ticks-per-second", "６０", "song.evt"],
                 "evtdump: --ticks-per-second: '６０' is not a number"),
            ]
            for program, args, line in cases:
                with self.subTest(program=program, args=args):
                    r = run(args, self.dir, program=program, env=e2e.no_unnamed_files())
                    self.assertIn(line, r.stderr.decode(), r.stderr)
                    self.assertNotIn(b"\\x", r.stderr)
            # the JSON's error is the same line
            r = run(["--stats-json", "-", f"{name}.log", "x.evt"], self.dir)
            self.assertEqual(json.loads(r.stdout)["error"], f"logtoevt: {name}.log: No such file or directory "
                                                             "(File not found in module LOGTOEVT at address 1100:0091)")

    def test_a_budget_report_that_cannot_be_written_fails_the_run(self):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([e2e.program(), "--stats", "in.log", "o.evt"], cwd=self.dir, stderr=full, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.read("o.evt"), WORKED_EVENTS)  # the events themselves are whole

    def test_a_signal_keeps_an_existing_sound_and_gives_a_new_name_the_sound_so_far(self):
        # the stream comes through a pipe that stays open, so the sound is still
        # being made when the signal comes; the pipe closes after it, as when the
        # same Ctrl-C ends its writer too, which cuts no stream short. (The
        # report of --stats-json is whole when a signal stops the run: it says
        # which files were interrupted, and replaces an old one as a run's would.)
        # the stream so far ends within an event, which the rest would complete
        so_far = long_delays(4) + bytes(NOTE_ON[1:2])
        cases = [("evtdump", ["--audio", "s.wav", "-"], "s.wav", so_far, b"RIFF"),
                 ("evtdump", ["--audio", "s.flac", "-"], "s.flac", so_far, b"fLaC")]
        for program, args, name, data, start in cases:
            for sig, existing in ((signal.SIGINT, True), (signal.SIGTERM, True), (signal.SIGHUP, True),
                                  (signal.SIGTERM, False)):
                with self.subTest(program=program, output=name, signal=sig.name, existing=existing):
                    for old in glob.glob(self.path("s.*")):
                        os.remove(old)
                    if existing:
                        self.write(name, OLD)
                    p = subprocess.Popen([e2e.program(program), "-f", *args], cwd=self.dir, stdin=subprocess.PIPE,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    p.stdin.write(data)
                    p.stdin.flush()
                    deadline = time.monotonic() + 30
                    try:
                        # the sound so far is made, and the program waits for more
                        while e2e.size_written(p.pid, self.dir) < 4096 or not waiting(p.pid):
                            if p.poll() is not None or time.monotonic() > deadline:
                                self.fail(f"no sound came into {name} (exit status {p.returncode})")
                            time.sleep(0.01)
                        p.send_signal(sig)
                        p.stdin.close()
                        self.assertEqual(p.wait(timeout=30), 128 + sig)
                        self.assertEqual(p.stderr.read(), b"")
                    finally:
                        p.kill()
                        p.wait()
                        p.stderr.close()
                    if existing:
                        self.assertEqual(self.read(name), OLD)
                    else:
                        self.assertTrue(self.read(name).startswith(start))
                    self.assertEqual(self.temporaries(), [])

    def test_the_budget_report_in_words_is_an_output_on_standard_error(self):
        # the events or the JSON report onto the standard error that --stats
        # writes would mix the report into them
        cases = [(f"'{e2e.program()}' -q --stats in.log /dev/stderr 2> mixed", 1,
                  "logtoevt: /dev/stderr: the same file as another output of the run"),
                 (f"'{e2e.program()}' -q --stats in.log /proc/self/fd/2 2> mixed", 1,
                  "logtoevt: /proc/self/fd/2: the same file as another output of the run"),
                 (f"'{e2e.program()}' -q --stats in.log - > mixed 2>&1", 1,
                  "logtoevt: standard output: the same file as another output of the run"),
                 (f"'{e2e.program()}' -q --stats in.log - 2>&1 | cat > mixed", 0,
                  "logtoevt: standard output: the same file as another output of the run"),
                 (f"'{e2e.program()}' -q --stats --stats-json /dev/stderr in.log o.evt 2> mixed", 2,
                  "logtoevt: --stats-json /dev/stderr: is also the output standard error")]
        for command, status, message in cases:
            with self.subTest(command=command):
                r = shell(command, self.dir)
                self.assertEqual(r.returncode, status)
                self.assertTrue(self.read("mixed").decode().startswith(message), self.read("mixed"))
                self.assertFalse(os.path.exists(self.path("o.evt")))
        # a report that a closed standard error would take unseen fails the run before it writes
        r = shell(f"'{e2e.program()}' -q --stats in.log o.evt 2>&-", self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(self.path("o.evt")))
        # a file of its own is no other output
        r = shell(f"'{e2e.program()}' -q --stats in.log - 2> report > o.evt", self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("o.evt"), WORKED_EVENTS)
        self.assertRegex(self.read("report").decode(), r"\nbytes out +36\n")

    def test_standard_error_that_is_an_input_is_refused_and_the_input_untouched(self):
        # every line the run would say goes into the log there: the budget
        # report first, or a wrong usage's message. The refusal itself has
        # nowhere else to go: the exit status alone tells.
        self.write("y.evt", OLD)
        os.mkdir(self.path("out"))
        program = f"'{e2e.program()}'"
        cases = [f"{program} -f --stats in.log y.evt 2<>in.log",
                 f"{program} -f --stats in.log y.evt 2>>in.log",
                 f"{program} -f --stats - y.evt < in.log 2<>in.log",
                 f"{program} -f --stats -o out in.log 2>>in.log",
                 f"{program} -f --stats-json /dev/stderr in.log y.evt 2>>in.log",
                 f"{program} -f in.log y.evt 2>>in.log",
                 # a wrong usage too: its message would be the first line written into the log
                 f"{program} 2>>in.log in.log --bogus",
                 f"{program} --loop 0 in.log y.evt 2>>in.log",
                 f"{program} -f in.log y.evt z.evt 2>>in.log",
                 f"{program} --stats=1 - y.evt < in.log 2<>in.log",
                 f"{program} -o out --midi m.mid in.log 2>>in.log",
                 f"{program} -j 0 -qo out y.evt in.log 2>>in.log",
                 f"{program} -f -- in.log y.evt --bogus 2>>in.log"]
        evtdump = f"'{e2e.program('evtdump')}'"
        cases += [f"{evtdump} in.log 2>>in.log", f"{evtdump} -f --svg y.evt - < in.log 2<>in.log",
                  f"{evtdump} --bogus in.log 2>>in.log", f"{evtdump} --csv --svg p.svg in.log 2>>in.log",
                  f"{evtdump} --bogus < in.log 2<>in.log"]
        for command in cases:
            with self.subTest(command=command):
                r = shell(command, self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(self.read("in.log"), WORKED_EXAMPLE)
                self.assertEqual(self.read("y.evt"), OLD)
                self.assertEqual(os.listdir(self.path("out")), [])
            self.write("in.log", WORKED_EXAMPLE)  # each case on its own
        # a file that is no input takes the wrong usage's message, as ever
        for command in (f"{program} 2>>errors in.log --bogus", f"{evtdump} 2>>errors --bogus in.log"):
            with self.subTest(command=command):
                self.write("errors", b"")
                self.assertEqual(shell(command, self.dir).returncode, 2)
                self.assertTrue(self.read("errors").startswith(b"logtoevt: unknown option '--bogus'\n") or
                                self.read("errors").startswith(b"evtdump: unknown option '--bogus'\n"),
                                self.read("errors"))

    def test_a_closed_standard_input_is_no_empty_stream(self):
        # /dev/stdin holds /dev/null once standard input was closed: no empty,
        # well-formed stream to list or draw
        for args in (["/dev/stdin"], ["/dev/fd/0"], ["--svg", "p.svg", "/dev/stdin"]):
            with self.subTest(args=args):
                quoted = " ".join(f"'{a}'" for a in args)
                r = shell(f"'{e2e.program('evtdump')}' {quoted} <&-", self.dir)
                self.assertEqual((r.returncode, r.stdout), (1, b""))
                self.assertEqual(r.stderr.decode(), f"evtdump: {args[-1]}: Bad file descriptor\n")
        self.assertFalse(os.path.exists(self.path("p.svg")))

    def test_usage_errors_quote_the_control_characters_typed(self):
        name = CONTROLS
        cases = [("logtoevt", ["in.log", "o.evt", name]), ("logtoevt", ["-j", name, "-o", ".", "in.log"]),
                 ("logtoevt", ["--" + name]), ("logtoevt", ["-o", name, "in.log"]),
                 ("evtdump", ["song.evt", name]), ("evtdump", ["--svg", name, "--midi", name, "song.evt"]),
                 ("evtdump", ["--sample-rate", name, "song.evt"]), ("evtdump", ["--voices", name, "song.evt"]),
                 ("evtdump", ["--audio", name, "song.evt"]), ("evtdump", ["--" + name])]
        for program, args in cases:
            with self.subTest(program=program, args=args):
                r = subprocess.run([e2e.program(program).encode(), *(os.fsencode(a) for a in args)], cwd=self.dir,
                                   capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 2, r.stderr)
                first = r.stderr.split(b"\n")[0]
                self.assertIn(b"\\x1B[31mred\\x7F\\xC2\\x9B\\x9Bz", first)
                for raw in RAW_CONTROLS:
                    self.assertNotIn(raw, r.stderr)

    def test_dialogue_refuses_a_closed_standard_stream_as_the_output(self):
        r = shell(f"printf 'in.log\\n/dev/fd/2\\n' | '{e2e.program()}' 2>&-", self.dir)
        self.assertEqual(r.returncode, 0)
        out = r.stdout.decode()
        self.assertIn("Opening files...\n\nPath/File access error in module LOGTOEVT at address 1100:0062\n", out)
        self.assertNotIn("Converting...", out)

    def test_a_folder_name_too_long_is_named_so(self):
        long_name = "a/" * 2100
        r = run(["-o", long_name, "in.log"], self.dir)
        self.assertEqual(r.returncode, 2)
        first = r.stderr.decode().splitlines()[0]
        self.assertTrue(first.endswith(": File name too long"), first[-80:])


if __name__ == "__main__":
    e2e.main()
