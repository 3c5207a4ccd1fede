"""--loop: a stream that ends after one pass of the song's loop, read by a driver that goes on at the loop
offset whenever it reaches the end, must hold what the plain conversion holds, frame for frame."""

import csv
import io
import json
import os
import subprocess

import captures
import driver_model
import e2e

USAGE = "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n       logtoevt [OPTIONS] -o DIR FILE...\n"
TRY = "Try 'logtoevt --help' for more information.\n"


def listing(path, cwd):
    """The events of a stream as evtdump --csv lists them."""
    out = subprocess.run([e2e.program("evtdump"), "--csv", path], cwd=cwd, capture_output=True, timeout=60,
                         check=True).stdout.decode()
    return list(csv.DictReader(io.StringIO(out)))


def run(args, cwd, stdin=None):
    return subprocess.run([e2e.program(), *args], cwd=cwd, input=stdin, capture_output=True, timeout=120)


def _ticks(log):
    """The frame ticks of a log, read record by record."""
    i = 0
    while i < len(log):
        kind = log[i]
        if kind == 0:
            yield i
        i += {0: 1, 1: 3, 2: 3, 3: 2}.get(kind, 1)


class Loop(e2e.ScratchTest):
    def convert(self, log, *options):
        """The plain stream, the looped one and the looped one's report."""
        self.write("song.log", log)
        plain = run(["song.log", "-"], self.dir)
        looped = run(["-f", *options, "--stats-json", "song.json", "song.log", "song.evt"], self.dir)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertEqual(looped.returncode, 0, looped.stderr)
        with open(self.path("song.json")) as f:
            report = json.loads(f.read())
        return plain.stdout, self.read("song.evt"), report

    def test_a_capture_loops_exactly(self):
        # (intro, passage, passes, frames cut off the last pass, seed)
        shapes = [(300, 900, 3, 0, 1), (120, 480, 3, 37, 2), (45, 600, 3, 301, 3), (0, 360, 3, 0, 4),
                  (200, 150, 4, 1, 5)]
        for intro, length, passes, cut, seed in shapes:
            with self.subTest(intro=intro, passage=length, cut=cut):
                log = e2e.generated_capture(intro, length, passes, cut, seed)
                ticks = sum(1 for _ in _ticks(log))
                plain, looped, report = self.convert(log, "--loop", "auto")
                self.assertEqual(report["loop_frames"], length)
                self.assertLessEqual(report["loop_frame"], intro + 1 + length)
                # the stream lasts its intro and one pass: the frame where the driver goes round is the next pass's
                self.assertEqual(report["frame_ticks"], report["loop_frame"] + length - 1)
                self.assertGreater(report["loop_bytes_cut"], 0)
                self.assertEqual(report["bytes_out"], len(looped))
                self.assertLessEqual(len(looped), 0.55 * len(plain))
                # the driver round the loop holds what the capture's plain stream holds, for all the capture and
                # a pass more than it recorded
                expected = driver_model.play(plain, ticks)
                heard = driver_model.play(looped, ticks + length, report["loop_offset"])
                self.assertEqual(heard[:ticks], expected)
                self.assertEqual(heard[ticks:], heard[ticks - length:ticks])
                # evtdump lists an event at the loop offset, in the loop's first frame or, when that frame
                # changes nothing, the delay event of a later one
                at = [e for e in listing(self.path("song.evt"), self.dir) if e["offset"] == str(report["loop_offset"])]
                self.assertEqual(len(at), 1)
                self.assertTrue(at[0]["frame"] == str(report["loop_frame"]) or at[0]["kind"] == "delay", at[0])

    def test_a_loop_given_by_frame_or_time(self):
        # the loop once, and a few idle ticks after its last note
        log = e2e.generated_capture(150, 420, 1, 0, 6) + bytes(5)
        ticks = sum(1 for _ in _ticks(log))
        cases = [("151", 151), ("0:02.50", 151), ("1", 1), ("400", 400), (str(ticks), ticks)]
        for given, first in cases:
            with self.subTest(loop=given):
                plain, looped, report = self.convert(log, "--loop", given)
                self.assertEqual((report["loop_frame"], report["loop_frames"]), (first, ticks - first + 1))
                self.assertEqual(report["frame_ticks"], ticks)  # the log's, as without the option
                length = ticks - first + 1
                heard = driver_model.play(looped, ticks + 2 * length, report["loop_offset"])
                expected = driver_model.play(plain, ticks)
                # the first pass, idle ticks to the end included; then the loop again and again, what the voices
                # hold as the first time
                self.assertEqual(heard[:ticks], expected)
                states = [state for state, _ in heard]
                self.assertEqual(states[ticks:ticks + length], states[first - 1:ticks])
                self.assertEqual(states[ticks + length:], states[first - 1:ticks])
        # a time on a frame's start is that frame: frame 151 starts at 150 ticks, 2.50 s
        self.assertEqual(self.convert(log, "--loop", "0:02.50")[1], self.convert(log, "--loop", "151")[1])

    def test_the_state_at_the_loop_start_comes_back(self):
        # voice 1's note: keyed on at frame 1 and held; the loop starts at frame 3; at the end it plays another
        # period at another volume, held or keyed off
        start = captures.note(0, 3, 617) + captures.write(1, 0x4C, 0) + captures.key(0, True)
        end_note = captures.note(0, 2, 900) + captures.write(1, 0x4C, 30)
        # keyed off at the end, the note held into the loop is keyed on again at the jump
        for name, end, keyed in [("held", end_note, set()), ("keyed off", end_note + captures.key(0, False), {1})]:
            with self.subTest(end=name):
                log = captures.log_of([start, [], [], [], end, []])
                plain, looped, report = self.convert(log, "--loop", "3")
                self.assertEqual((report["loop_frame"], report["loop_frames"]), (3, 4))
                expected = driver_model.play(plain, 6)
                heard = driver_model.play(looped, 6 + 4, report["loop_offset"])
                self.assertEqual(heard[:6], expected)
                self.assertNotEqual(expected[5][0][0], expected[2][0][0])  # the end differs from the loop's start
                self.assertEqual(heard[6], (expected[2][0], keyed))  # after the jump: the loop start's voices
                self.assertEqual([s for s, _ in heard[6:]], [s for s, _ in heard[2:6]])

    def test_nothing_repeated_warns_and_changes_no_byte(self):
        logs = {"music": e2e.generated_log("music", 60_000, 3), "silence": bytes(900),
                "held chord": captures.log_of([captures.key(0, True) + captures.key(1, True)] + [[]] * 400)}
        for name, log in logs.items():
            with self.subTest(log=name):
                self.write("song.log", log)
                plain = run(["song.log", "-"], self.dir)
                looped = run(["--loop", "auto", "song.log", "-"], self.dir)
                self.assertEqual(looped.returncode, 0)
                self.assertEqual(looped.stdout, plain.stdout)
                self.assertIn("warning: no loop found", looped.stderr.decode())
                kept = run(["--loop", "auto", "--keep-end", "song.log", "-"], self.dir)
                self.assertEqual(kept.stdout, run(["--keep-end", "song.log", "-"], self.dir).stdout)

    def test_bad_values_are_usage_errors(self):
        log = e2e.generated_capture(30, 120, 2, 0, 7)
        self.write("song.log", log)
        for value, why in [("0", "'0' is no frame: frames are numbered from 1"),
                           ("-3", "'-3' is neither auto, a frame (1 or more) nor a time M:SS.hh"),
                           ("x", "'x' is neither auto, a frame (1 or more) nor a time M:SS.hh"),
                           ("1:99.00", "'1:99.00' has 99 seconds, and a minute has 60"),
                           ("0:5.00", "'0:5.00' is neither auto, a frame (1 or more) nor a time M:SS.hh"),
                           ("99999999999999999999", "'99999999999999999999' is a frame past any log's end")]:
            with self.subTest(value=value):
                r = run([f"--loop={value}", "song.log", "song.evt"], self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(r.stderr.decode(), f"logtoevt: --loop: {why}\n{USAGE}{TRY}")
        # past the log's end: known once it is read; nothing is written, an old output stays
        self.write("song.evt", b"old")
        for output in ("song.evt", "-"):
            r = run(["-f", "--loop", "271", "song.log", output], self.dir)
            self.assertEqual((r.returncode, r.stdout), (2, b""))
            self.assertEqual(r.stderr.decode(),
                             "logtoevt: song.log: --loop 271: the loop's first frame 271 is past the log's last "
                             "frame, 270\n")
        self.assertEqual(self.read("song.evt"), b"old")

    def test_a_full_device_fails_the_looped_stream_as_any_other(self):
        self.write("song.log", e2e.generated_capture(60, 240, 3, 0, 10))
        r = run(["--loop", "auto", "song.log", "/dev/full"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "logtoevt: /dev/full: No space left on device (Disk full in module "
                                            "LOGTOEVT at address 1200:0002)\n")

    def test_a_batch_and_standard_streams_loop_alike(self):
        logs = {"a.log": e2e.generated_capture(60, 240, 3, 10, 8), "b.log": e2e.generated_capture(90, 300, 3, 0, 9)}
        for name, log in logs.items():
            self.write(name, log)
        os.mkdir(self.path("out"))
        r = run(["--loop", "auto", "-j", "2", "--stats-json", "all.jsonl", "-o", "out", "a.log", "b.log"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("all.jsonl")) as f:
            reports = [json.loads(line) for line in f]
        for name, report in zip(logs, reports):
            one = run(["--loop", "auto", "-", "-"], self.dir, stdin=logs[name])
            self.assertEqual(self.read(os.path.join("out", name[0] + ".evt")), one.stdout)
            self.assertEqual(report["loop_frames"], {"a.log": 240, "b.log": 300}[name])
            stats = run(["--loop", "auto", "--stats", "-", "-"], self.dir, stdin=logs[name]).stderr.decode()
            self.assertIn(f"loop frame          {report['loop_frame']} (", stats)
            self.assertIn(f"loop offset         {report['loop_offset']}\n", stats)
            self.assertIn(f"loop bytes cut      {report['loop_bytes_cut']}\n", stats)
        # a frame past one file's end fails that file, and the batch goes on with the others
        r = run(["-f", "--loop", "800", "--stats-json", "all.jsonl", "-o", "out", "a.log", "b.log"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("logtoevt: a.log: --loop 800: the loop's first frame 800 is past the log's last frame, 770\n",
                      r.stderr.decode())
        with open(self.path("all.jsonl")) as f:
            reports = [json.loads(line) for line in f]
        self.assertEqual([(r["status"], r.get("loop_frame")) for r in reports], [("failed", None), ("converted", 800)])


if __name__ == "__main__":
    e2e.main()
