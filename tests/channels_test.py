"""--channels: which five of the chip's six FM channels feed voices 1 to 5,
through the real program, alone and in a batch, with its report."""

import csv
import io
import json
import os
import subprocess

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

USAGE = "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n       logtoevt [OPTIONS] -o DIR FILE...\n"
TRY = "Try 'logtoevt --help' for more information.\n"

# The worked example's note played on channel 6 (port 1, its third channel,
# key field 6) instead of channel 1, while channel 5 stays silent: block 4,
# F-number 617, keyed on, two idle ticks, keyed off.
CHANNEL6_NOTE = bytes([2, 0xA6, 0x22, 2, 0xA2, 0x69, 1, 0x28, 0xF6, 0, 0, 0, 1, 0x28, 0x06, 0])
# Its stream with channel 6 as voice 5: the first values of voices 1 to 4,
# then voice 5's tone event (period 725), first values and key-on; two idle
# ticks later the key-off.
CHANNEL6_AS_VOICE5 = bytes([32, 0, 31, 20, 32, 25, 8, 1, 31, 21, 32, 26, 8, 2, 31, 22, 32, 27, 8, 3, 31, 23, 32, 28,
                            8, 146, 213, 4, 31, 24, 32, 29, 8, 73, 34, 72])
# The same log in the chip's order: no voice plays, the first values only.
CHANNEL6_UNHEARD = bytes([32, 0, 31, 20, 32, 25, 8, 1, 31, 21, 32, 26, 8, 2, 31, 22, 32, 27, 8, 3, 31, 23, 32, 28, 8,
                          4, 31, 24, 32, 29, 8])


def run(args, cwd, stdin=None):
    return subprocess.run([e2e.program(), *args], cwd=cwd, input=stdin, capture_output=True, timeout=120)


def listing(path, cwd):
    """The events of a stream as evtdump --csv lists them."""
    out = subprocess.run([e2e.program("evtdump"), "--csv", path], cwd=cwd, capture_output=True, timeout=60,
                         check=True).stdout.decode()
    return list(csv.DictReader(io.StringIO(out)))


class Channels(e2e.ScratchTest):
    def test_channel_six_plays_as_voice_five(self):
        self.write("c6.log", CHANNEL6_NOTE)
        r = run(["--channels", "1,2,3,4,6", "--stats-json", "c6.json", "c6.log", "c6.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))  # channel 5 is silent: nothing lost, no warning
        self.assertEqual(self.read("c6.evt"), CHANNEL6_AS_VOICE5)
        notes = [(e["frame"], e["channel"], e["kind"], e["value"], e["period"]) for e in listing("c6.evt", self.dir)
                 if e["kind"] in ("tone", "key")]
        self.assertEqual(notes, [("1", "5", "tone", "213", "725"), ("1", "5", "key", "1", ""),
                                 ("4", "5", "key", "0", "")])
        with open(self.path("c6.json")) as f:
            report = json.loads(f.read())
        self.assertEqual(report["channels"], [1, 2, 3, 4, 6])
        self.assertEqual([v["channel"] for v in report["voices"]], [1, 2, 3, 4, 6])
        self.assertEqual(report["voices"][4]["tone"], 1)
        self.assertEqual(report["warnings"], [])
        # in the chip's order channel 6 is not heard, and the warning says which channels would carry it
        r = run(["c6.log", "-"], self.dir)
        self.assertEqual(r.stdout, CHANNEL6_UNHEARD)
        self.assertEqual(r.stderr.decode(), "logtoevt: c6.log: warning: 1 key-on on channel 6, which the five voices "
                                            "never carry: voices on channels 1,2,3,4,6 would keep the most, "
                                            "leaving out channel 5 and its 0 key-ons (--channels 1,2,3,4,6)\n")

    def test_voices_in_any_order(self):
        # the worked example's channel 1 as voice 3: its events move to voice 3, and nothing is lost
        self.write("worked.log", WORKED_EXAMPLE)
        r = run(["--channels", "2,3,1,4,5", "worked.log", "-"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.write("moved.evt", r.stdout)
        got = [(e["frame"], e["channel"], e["kind"], e["value"]) for e in listing("moved.evt", self.dir)]
        want = [(e["frame"], {"1": "3", "2": "1", "3": "2"}.get(e["channel"], e["channel"]), e["kind"], e["value"])
                for e in self.worked_listing()]
        self.assertEqual(sorted(got), sorted(want))

    def worked_listing(self):
        self.write("worked.evt", WORKED_EVENTS)
        return listing("worked.evt", self.dir)

    def test_the_chip_order_keeps_todays_bytes(self):
        # the recorded song and generated logs of every kind: --channels 1,2,3,4,5 and no option alike
        logs = {"music.log": e2e.generated_log("music", 700 * 1024, 6), "worked.log": WORKED_EXAMPLE}
        for kind, seed in (("music", 1), ("music", 2), ("random", 3), ("ticks", 4)):
            logs[f"{kind}{seed}.log"] = e2e.generated_log(kind, 400000, seed)
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "music.evt"), "rb") as f:
            recorded = f.read()
        for name, log in logs.items():
            with self.subTest(name=name):
                self.write(name, log)
                plain = run(["-q", name, "-"], self.dir)
                chosen = run(["-q", "--channels", "1,2,3,4,5", name, "-"], self.dir)
                self.assertEqual((plain.returncode, chosen.returncode), (0, 0))
                self.assertEqual(chosen.stdout, plain.stdout)
                if name == "music.log":
                    self.assertEqual(plain.stdout, recorded)
                if name == "worked.log":
                    self.assertEqual(plain.stdout, WORKED_EVENTS)

    def test_batch_converts_every_file_with_the_channels(self):
        os.mkdir(self.path("out"))
        names = ["c6.log", "worked.log"]
        self.write("c6.log", CHANNEL6_NOTE)
        self.write("worked.log", WORKED_EXAMPLE)
        for seed in (1, 2):
            names.append(f"song{seed}.log")
            self.write(names[-1], e2e.generated_log("music", 300000, seed))
        r = run(["-q", "--channels", "1,2,3,4,6", "--stats-json", "b.jsonl", "-o", "out", *names], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name in names:
            with self.subTest(name=name):
                alone = run(["-q", "--channels", "1,2,3,4,6", name, "-"], self.dir).stdout
                self.assertEqual(self.read(os.path.join("out", name[:-4] + ".evt")), alone)
        self.assertEqual(self.read("out/c6.evt"), CHANNEL6_AS_VOICE5)
        with open(self.path("b.jsonl")) as f:
            reports = [json.loads(line) for line in f]
        self.assertEqual([o["channels"] for o in reports], [[1, 2, 3, 4, 6]] * len(names))

    def test_wrong_channels_are_a_usage_error(self):
        cases = [
            ("1,2,3,4", "'1,2,3,4' names 4 of the five channels, one for each voice"),
            ("1,2,3,4,5,6", "'1,2,3,4,5,6' names more than five channels, one for each voice"),
            ("1,2,3,4,4", "'1,2,3,4,4': channel 4 twice"),
            ("6,6,1,2,3", "'6,6,1,2,3': channel 6 twice"),
            ("0,1,2,3,4", "'0,1,2,3,4': channel 0 is not one of the chip's channels 1 to 6"),
            ("1,2,3,4,7", "'1,2,3,4,7': channel 7 is not one of the chip's channels 1 to 6"),
            ("a,b,c,d,e", "'a,b,c,d,e' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"),
            ("1,2,,3,4", "'1,2,,3,4' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"),
            ("12,3,4,5,6", "'12,3,4,5,6' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"),
            ("1 2 3 4 5", "'1 2 3 4 5' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"),
            ("", "'' is not a list of channels (five of 1 to 6, such as 1,2,3,4,6)"),
        ]
        self.write("worked.log", WORKED_EXAMPLE)
        os.mkdir(self.path("out"))
        for value, problem in cases:
            for form in (["--channels", value, "worked.log", "w.evt"], ["-o", "out", "--channels", value, "worked.log"]):
                with self.subTest(value=value, form=form[0]):
                    r = run(form, self.dir)
                    self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                                     (2, b"", f"logtoevt: --channels: {problem}\n{USAGE}{TRY}"))
                    self.assertFalse(os.path.exists(self.path("w.evt")))
                    self.assertEqual(os.listdir(self.path("out")), [])

    def test_help_names_the_options(self):
        r = run(["--help"], self.dir)
        text = r.stdout.decode()
        for option in ("--channels", "--keep-end", "--max-frame-bytes", "--max-bytes"):
            self.assertIn(option, text)
        self.assertIn("trailing idle", text)


if __name__ == "__main__":
    e2e.main()
