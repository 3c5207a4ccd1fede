"""What the reduction to five voices moved, said as warnings and in the
report, the end of a looping song (--keep-end), and a driver's budgets
(--max-frame-bytes, --max-bytes), through the real program on small logs
made for each."""

import csv
import io
import json
import os
import subprocess

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

OLD_OUTPUT = b"the old output"

# Key register writes, port 0: channel field in bits 0..2, key bits 4..7.
def key(value):
    return bytes([1, 0x28, value])


# Block and F-number of channel 1 (port 0, registers 0xA4 and 0xA0).
def pitch(block, fnum):
    return bytes([1, 0xA4, block << 3 | fnum >> 8, 1, 0xA0, fnum & 0xFF])


# Channel 6 keyed on while it plays samples (DAC enabled, port-0 register
# 0x2B bit 7) for 120 ticks, sample bytes written to 0x2A, then the DAC off
# and a note on channel 1.
SAMPLES = (bytes([1, 0x2B, 0x80]) + key(0xF6) + bytes([1, 0x2A, 0x80] * 5 + [0]) + bytes(119) +
           bytes([1, 0x2B, 0x00]) + key(0xF0) + bytes([0]))
# A bass note on block 3 (C3 on the chip, F-number 644) keyed twice: its
# period, 1397, is halved to fit ten bits, an octave up.
BASS = pitch(3, 644) + key(0xF0) + bytes([0]) + key(0x00) + bytes([0]) + key(0xF0) + bytes([0])
# Channel 6 keyed three times, channel 2 once, the others never.
CHANNEL6 = key(0xF1) + key(0xF6) + bytes([0]) + key(0xF6) + bytes([0]) + key(0xF6) + bytes([0])

# Channel 6 keyed three times, channel 2 once, the others twice: the
# suggestion carries channel 6 and leaves out channel 2.
BUSY = b"".join(key(field) + bytes([0]) for field in (0xF0, 0xF0, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4, 0xF5, 0xF5,
                                                       0xF6, 0xF6, 0xF6))

# What each warning says in the library's words (the JSON's), and the
# option that the command line's line adds after them.
WARNINGS = [
    ("samples", SAMPLES, [], "channel 6 plays samples (DAC) for 0:02.00, which the stream never carries: the driver "
                             "has to play them from elsewhere", None),
    ("channel6", CHANNEL6, [], "3 key-ons on channel 6, which the five voices never carry: voices on channels "
                               "1,2,3,4,6 would keep the most, leaving out channel 5 and its 0 key-ons",
     "--channels 1,2,3,4,6"),
    ("channel 2 left out", CHANNEL6, ["--channels", "1,3,4,5,6"], "1 key-on on channel 2, which the five voices "
                                                                  "never carry: voices on channels 1,3,4,2,6 would "
                                                                  "keep the most, leaving out channel 5 and its 0 "
                                                                  "key-ons", "--channels 1,3,4,2,6"),
    ("every carried channel keyed more", BUSY, ["--channels", "1,6,3,4,5"],
     "1 key-on on channel 2, which the five voices never carry: each channel the voices carry has as many or more",
     None),
    ("a frame over", WORKED_EXAMPLE, ["--max-frame-bytes", "20"],
     "1 frame over the budget of 20 bytes a frame (the largest 34 bytes at frame 1, the first at frame 1): give the "
     "driver a larger frame buffer, or thin out the changes there", "--max-frame-bytes"),
    ("frames over", WORKED_EXAMPLE, ["--max-frame-bytes", "1"],
     "2 frames over the budget of 1 bytes a frame (the largest 34 bytes at frame 1, the first at frame 1): give the "
     "driver a larger frame buffer, or thin out the changes there", "--max-frame-bytes"),
    ("the stream over", WORKED_EXAMPLE, ["--max-bytes", "35"], "the stream's 36 bytes are over the budget of 35 "
                                                                "bytes: give the driver more room, or shorten the "
                                                                "song", "--max-bytes"),
]
BASS_NOTE = "notes carried up an octave or more, as the stream's period range holds them: 2 on voice 1 (the first at frame 1)"


def run(args, cwd, stdin=None):
    return subprocess.run([e2e.program(), *args], cwd=cwd, input=stdin, capture_output=True, timeout=120)


def figure(stderr, name):
    """The value of the line of a --stats report that starts with `name`."""
    for line in stderr.decode().splitlines():
        if line.startswith(name + " "):
            return line[len(name):].strip()
    raise AssertionError(f"no line {name!r} in {stderr!r}")


def dac_ticks(log):
    """The frame ticks of a register log at which the DAC is enabled (port 0,
    register 0x2B, bit 7): those at which channel 6 plays samples."""
    ticks, dac, at = 0, False, 0
    while at < len(log):
        kind = log[at]
        if kind in (1, 2):
            if kind == 1 and at + 2 < len(log) and log[at + 1] == 0x2B:
                dac = bool(log[at + 2] & 0x80)
            at += 3
        else:
            ticks += kind == 0 and dac
            at += 2 if kind == 3 else 1
    return ticks


def last_frame(path, cwd):
    out = subprocess.run([e2e.program("evtdump"), "--csv", path], cwd=cwd, capture_output=True, timeout=60,
                         check=True).stdout.decode()
    return int(list(csv.DictReader(io.StringIO(out)))[-1]["frame"])


class Warnings(e2e.ScratchTest):
    def test_each_warning_from_a_log_made_for_it(self):
        for what, log, options, words, option in WARNINGS:
            with self.subTest(what):
                self.write("a.log", log)
                r = run(options + ["a.log", "a.evt"], self.dir)
                text = words + (f" ({option})" if option else "")
                self.assertNotIn("--", words)  # the library's words; the option is the command line's
                self.assertEqual((r.returncode, r.stderr.decode()), (0, f"logtoevt: a.log: warning: {text}\n"))
                events = self.read("a.evt")
                # said in the JSON report too, one string
                r = run(options + ["-f", "--stats-json", "-", "a.log", "a.evt"], self.dir)
                self.assertEqual(json.loads(r.stdout)["warnings"], [words])
                # --strict: a failure, the old output kept
                self.write("a.evt", OLD_OUTPUT)
                r = run(options + ["--strict", "-f", "a.log", "a.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (1, f"logtoevt: a.log: {text}; a failure with --strict\n"))
                self.assertEqual(self.read("a.evt"), OLD_OUTPUT)
                # -q: silent, the same events
                os.remove(self.path("a.evt"))
                r = run(options + ["-q", "a.log", "a.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr, self.read("a.evt")), (0, b"", events))
                os.remove(self.path("a.evt"))

    def test_following_the_channel_suggestion_costs_what_it_said(self):
        self.write("busy.log", BUSY)
        r = run(["--stats", "--stats-json", "r.json", "busy.log", "busy.evt"], self.dir)
        self.assertEqual(r.stderr.decode().splitlines()[0],
                         "logtoevt: busy.log: warning: 3 key-ons on channel 6, which the five voices never carry: "
                         "voices on channels 1,6,3,4,5 would keep the most, leaving out channel 2 and its 1 key-on "
                         "(--channels 1,6,3,4,5)")
        self.assertEqual(figure(r.stderr, "channel 6 key-ons"), "3")
        with open(self.path("r.json")) as f:
            report = json.load(f)
        self.assertEqual((report["suggested_channels"], report["left_out_channel"], report["left_out_key_ons"]),
                         ([1, 6, 3, 4, 5], 6, 3))
        # the suggestion followed: the channel it said it leaves out, with its key-on, by name
        r = run(["--stats", "--stats-json", "r2.json", "--channels", "1,6,3,4,5", "busy.log", "busy2.evt"], self.dir)
        self.assertEqual(figure(r.stderr, "channel 2 key-ons"), "1")
        self.assertNotIn("channel 6 key-ons", r.stderr.decode())
        with open(self.path("r2.json")) as f:
            report = json.load(f)
        self.assertEqual((report["suggested_channels"], report["left_out_channel"], report["left_out_key_ons"]),
                         ([], 2, 1))

    def test_notes_carried_up_are_a_note_never_a_failure(self):
        self.write("bass.log", BASS)
        r = run(["bass.log", "bass.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        events = self.read("bass.evt")
        for verbose in ("-v", "--verbose"):
            with self.subTest(verbose):
                r = run([verbose, "--strict", "-f", "bass.log", "bass.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (0, "logtoevt: bass.evt: replaced by a new file under its name\n"
                                     f"logtoevt: bass.log: note: {BASS_NOTE}\n"))
                self.assertEqual(self.read("bass.evt"), events)
        r = run(["-q", "-v", "-f", "bass.log", "bass.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        r = run(["--stats-json", "-", "-f", "bass.log", "bass.evt"], self.dir)
        report = json.loads(r.stdout)
        self.assertEqual((report["warnings"], report["notes"]), ([], [BASS_NOTE]))

    def test_samples_on_channel_six_are_no_lost_notes(self):
        # by hand, and a generated song that enables the DAC before its first note and plays samples to the log's end
        generated = e2e.generated_log("music", 600_000, 8)
        for name, log, key_ons, ticks in (("by hand", SAMPLES, 1, 120),
                                          ("generated", generated, None, dac_ticks(generated))):
            with self.subTest(name):
                self.write("s.log", log)
                r = run(["--stats", "--stats-json", "s.json", "-f", "s.log", "s.evt"], self.dir)
                with open(self.path("s.json")) as f:
                    report = json.loads(f.read())
                self.assertGreater(report["channel6_key_ons"], 0)
                if key_ons is not None:
                    self.assertEqual(report["channel6_key_ons"], key_ons)
                self.assertEqual(report["sample_ticks"], ticks)
                self.assertGreater(ticks, 0)
                self.assertNotIn("key-on", " ".join(report["warnings"]))
                # the budget report's time of samples, as the warning says it
                shown = figure(r.stderr, "samples (DAC)")
                self.assertNotEqual(shown, "0:00.00")
                self.assertIn(f"channel 6 plays samples (DAC) for {shown},", r.stderr.decode())

    def test_notes_carried_up_in_the_report_per_voice(self):
        self.write("bass.log", BASS)
        r = run(["--stats", "--stats-json", "bass.json", "bass.log", "bass.evt"], self.dir)
        self.assertEqual(figure(r.stderr, "voice 1 carried up"), "2 notes, the first at frame 1")
        self.assertEqual(figure(r.stderr, "voice 2 carried up"), "0 notes")
        with open(self.path("bass.json")) as f:
            voices = json.loads(f.read())["voices"]
        self.assertEqual([(v["carried_up_notes"], v["first_carried_up_frame"]) for v in voices],
                         [(2, 1), (0, 0), (0, 0), (0, 0), (0, 0)])
        # a block 4 note of the same pitch class is held by the period: nothing said
        self.write("held.log", pitch(4, 644) + key(0xF0) + bytes([0]))
        r = run(["held.log", "held.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))


class KeepEnd(e2e.ScratchTest):
    # the worked example, then 40 idle ticks: 31 of them in a delay event 63, 9 in none
    LOOP = WORKED_EXAMPLE + bytes(40)

    def test_a_looping_song_lasts_exactly_its_ticks(self):
        self.write("loop.log", self.LOOP)
        r = run(["--stats", "loop.log", "plain.evt"], self.dir)
        self.assertEqual(self.read("plain.evt"), WORKED_EVENTS + bytes([63]))
        self.assertEqual(figure(r.stderr, "trailing idle ticks"), "9")
        self.assertEqual(last_frame("plain.evt", self.dir), 4 + 31)
        r = run(["--keep-end", "--stats", "--stats-json", "k.json", "loop.log", "kept.evt"], self.dir)
        self.assertEqual((r.returncode, self.read("kept.evt")), (0, WORKED_EVENTS + bytes([63, 31 + 9])))
        self.assertEqual(last_frame("kept.evt", self.dir), 4 + 40)  # every frame tick of the log
        self.assertEqual(figure(r.stderr, "trailing idle ticks"), "0")
        with open(self.path("k.json")) as f:
            report = json.loads(f.read())
        self.assertEqual((report["frame_ticks"], report["trailing_idle_ticks"]), (44, 0))

    def test_keep_end_on_songs_adds_at_most_one_delay_event(self):
        os.mkdir(self.path("out"))
        names = []
        for seed in (1, 2, 3):
            names.append(f"song{seed}.log")
            self.write(names[-1], e2e.generated_log("music", 200000 + 37 * seed, seed) + bytes(seed * 7))
        r = run(["-q", "--keep-end", "--stats-json", "r.jsonl", "-o", "out", *names], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("r.jsonl")) as f:
            reports = {o["file"]: o for o in map(json.loads, f)}
        for name in names:
            with self.subTest(name=name):
                plain = run(["-q", "-f", "--stats-json", "p.json", name, "p.evt"], self.dir)
                self.assertEqual(plain.returncode, 0)
                with open(self.path("p.json")) as f:
                    trailing = json.loads(f.read())["trailing_idle_ticks"]
                out = os.path.join("out", name[:-4] + ".evt")
                kept = self.read(out)
                # the stream as before, and one delay event for the ticks it did not carry
                self.assertEqual(kept, self.read("p.evt") + (bytes([31 + trailing]) if trailing else b""))
                self.assertEqual(last_frame(out, self.dir), reports[name]["frame_ticks"])
                self.assertEqual(reports[name]["trailing_idle_ticks"], 0)
                os.remove(self.path("p.evt"))

    def test_without_it_the_bytes_stay(self):
        self.write("loop.log", self.LOOP)
        r = run(["-q", "--stats-json", "-", "loop.log", "plain.evt"], self.dir)
        self.assertEqual(json.loads(r.stdout)["trailing_idle_ticks"], 9)
        self.assertEqual(self.read("plain.evt"), WORKED_EVENTS + bytes([63]))


class Budgets(e2e.ScratchTest):
    def test_wrong_budgets_are_a_usage_error(self):
        self.write("w.log", WORKED_EXAMPLE)
        for option in ("--max-frame-bytes", "--max-bytes"):
            for value, problem in (("0", "'0' is not a number of bytes (1 or more)"),
                                   ("x", "'x' is not a number of bytes (1 or more)"),
                                   ("-3", "'-3' is not a number of bytes (1 or more)"),
                                   ("99999999999999999999", "'99999999999999999999' is too many bytes")):
                with self.subTest(option=option, value=value):
                    r = run([option, value, "w.log", "w.evt"], self.dir)
                    self.assertEqual(r.returncode, 2)
                    self.assertTrue(r.stderr.decode().startswith(f"logtoevt: {option}: {problem}\n"), r.stderr)
                    self.assertFalse(os.path.exists(self.path("w.evt")))

    def test_budgets_within_reach_say_nothing(self):
        self.write("w.log", WORKED_EXAMPLE)
        r = run(["--max-frame-bytes", "34", "--max-bytes", "36", "--strict", "w.log", "w.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr, self.read("w.evt")), (0, b"", WORKED_EVENTS))

    def test_frames_over_in_a_batch_name_each_file(self):
        os.mkdir(self.path("out"))
        self.write("w.log", WORKED_EXAMPLE)
        self.write("song.log", e2e.generated_log("music", 300000, 5))
        r = run(["--max-frame-bytes", "20", "--stats-json", "r.jsonl", "-o", "out", "w.log", "song.log"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.decode().splitlines()
        self.assertIn("logtoevt: w.log: warning: 1 frame over the budget of 20 bytes a frame (the largest 34 bytes at "
                      "frame 1, the first at frame 1): give the driver a larger frame buffer, or thin out the changes "
                      "there (--max-frame-bytes)", lines)
        with open(self.path("r.jsonl")) as f:
            reports = {o["file"]: o for o in map(json.loads, f)}
        song = reports["song.log"]
        over = [w for w in song["warnings"] if "bytes a frame" in w]
        self.assertEqual(len(over), 1)
        self.assertIn(f"the largest {song['largest_frame_bytes']} bytes at frame {song['largest_frame']}", over[0])
        self.assertEqual(over[0].split(" ")[0], str(song["frames_over_max_frame_bytes"]))


if __name__ == "__main__":
    e2e.main()
