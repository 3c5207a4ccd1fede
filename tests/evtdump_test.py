"""evtdump, end to end: the listing, the framing checks on damaged streams,
the picture, and the round trip through the converter."""

import csv
import io
import os
import pty
import random
import re
import shutil
import select
import signal
import subprocess
import time
import xml.etree.ElementTree as ElementTree

import e2e
from e2e import WORKED_EVENTS

NEVER_WRITTEN = [30, 31] + list(range(74, 128)) + list(range(148, 256))
TWO_BYTE_KINDS = {"volume", "attack", "decay1", "decay2", "sustain", "release", "tone"}


def evtdump(args, cwd, stdin=None):
    return subprocess.run([e2e.program("evtdump"), *args], cwd=cwd, input=stdin, capture_output=True, timeout=120)


def logtoevt(log, cwd):
    r = subprocess.run([e2e.program(), "-", "-"], cwd=cwd, input=log, capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    return r.stdout


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text)))


def on_terminal(args, cwd, keys=b"", timeout=120):
    """evtdump on a pseudo-terminal of its own (standard input, output and error), as run from a shell,
    with `keys` typed; the exit status and the screen's text, or None for a program that was still
    waiting when the time was up."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            program = e2e.program("evtdump")
            os.execv(program, [program, *args])
        finally:
            os._exit(127)
    try:
        if keys:
            os.write(fd, keys)
        screen = b""
        deadline = time.monotonic() + timeout
        # read until the terminal's last writer has gone (EIO or an empty
        # read), so that nothing the program wrote just before it ended is lost
        while time.monotonic() < deadline:
            if not select.select([fd], [], [], 0.05)[0]:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            screen += data
        status = None
        while True:
            done, wait_status = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(wait_status)
                break
            if time.monotonic() >= deadline:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                break
            time.sleep(0.01)
        return status, screen.decode(errors="replace").replace("\r\n", "\n")
    finally:
        os.close(fd)


class Listing(e2e.ScratchTest):
    def test_worked_example_as_text(self):
        self.write("song.evt", WORKED_EVENTS)
        r = evtdump(["song.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        lines = r.stdout.decode().splitlines()
        # one word for one column in the listing and the CSV: command
        self.assertEqual(lines[0].split(),
                         ["offset", "frame", "command", "channel", "kind", "value", "period", "note", "time"])
        self.assertEqual([line.split() for line in lines[1:4] + lines[-2:]], [
            ["0", "1", "32", "-", "delay", "0", "0:00.00"],
            ["1", "1", "130", "1", "tone", "213", "725", "B3+25", "0:00.00"],
            ["3", "1", "0", "1", "volume", "31", "0:00.00"],
            ["34", "4", "34", "-", "delay", "2", "0:00.05"],
            ["35", "4", "64", "1", "key", "0", "0:00.05"],
        ])
        self.assertEqual(len(lines), 21)

    def test_columns_stay_where_they_were_and_the_time_comes_last(self):
        # a script that cuts the listing by character columns finds the old
        # columns where they were; every row ends in its time, under the
        # header's, and none in blanks
        self.write("song.evt", WORKED_EVENTS)
        lines = evtdump(["song.evt"], self.dir).stdout.decode().splitlines()
        old_rows = ["  offset    frame  command  channel  kind      value  period  note",
                    "       0        1       32        -  delay         0",
                    "       1        1      130        1  tone        213     725  B3+25"]
        for line, old in zip(lines, old_rows):
            self.assertTrue(line.startswith(old + " "), line)
        self.assertEqual({len(line) for line in lines}, {len(lines[0])})
        self.assertTrue(all(line.endswith(("time", "0:00.00", "0:00.05")) for line in lines), lines)

    def test_worked_example_as_csv_from_standard_input(self):
        r = evtdump(["--csv"], self.dir, stdin=WORKED_EVENTS)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        channel_rows = "".join(f"{10 + 6 * (c - 2)},1,{c - 1},{c},volume,31,,,0:00.00\n"
                               f"{12 + 6 * (c - 2)},1,{c + 19},{c},sustain,32,,,0:00.00\n"
                               f"{14 + 6 * (c - 2)},1,{c + 24},{c},release,8,,,0:00.00\n" for c in range(2, 6))
        self.assertEqual(r.stdout.decode(),
                         "offset,frame,command,channel,kind,value,period,note,time\n"
                         "0,1,32,,delay,0,,,0:00.00\n1,1,130,1,tone,213,725,B3+25,0:00.00\n"
                         "3,1,0,1,volume,31,,,0:00.00\n5,1,20,1,sustain,32,,,0:00.00\n7,1,25,1,release,8,,,0:00.00\n"
                         "9,1,65,1,key,1,,,0:00.00\n" + channel_rows +
                         "34,4,34,,delay,2,,,0:00.05\n35,4,64,1,key,0,,,0:00.05\n")

    def test_voices_listed(self):
        # only the voices asked for, and every delay event, in the text and the CSV
        cases = [("1", ["0,1,32,,delay", "1,1,130,1,tone", "3,1,0,1,volume", "5,1,20,1,sustain", "7,1,25,1,release",
                        "9,1,65,1,key", "34,4,34,,delay", "35,4,64,1,key"]),
                 ("2,5", ["0,1,32,,delay", "10,1,1,2,volume", "12,1,21,2,sustain", "14,1,26,2,release",
                          "28,1,4,5,volume", "30,1,24,5,sustain", "32,1,29,5,release", "34,4,34,,delay"])]
        for voices, rows in cases:
            with self.subTest(voices=voices):
                r = evtdump(["--csv", "--voices", voices], self.dir, stdin=WORKED_EVENTS)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual([",".join(row.split(",")[:5]) for row in r.stdout.decode().splitlines()[1:]], rows)
                r = evtdump(["--voices", voices], self.dir, stdin=WORKED_EVENTS)
                self.assertEqual(len(r.stdout.decode().splitlines()), len(rows) + 1)

    def test_time_column_at_the_streams_ticks_per_second(self):
        # frame f sounds at (f - 1) / N seconds, to the nearest hundredth:
        # keys at frames 1, 2 and 4 (one idle tick), then 116 long delays
        # (frame 3600) and a key at 3601, a minute on at 60 per second
        stream = bytes([32, 65, 32, 64, 33, 65] + [63] * 116 + [32, 64])
        cases = [
            (None, {1: "0:00.00", 2: "0:00.02", 4: "0:00.05", 3600: "0:59.98", 3601: "1:00.00"}),
            ("60", {1: "0:00.00", 2: "0:00.02", 4: "0:00.05", 3600: "0:59.98", 3601: "1:00.00"}),
            ("50", {1: "0:00.00", 2: "0:00.02", 4: "0:00.06", 3600: "1:11.98", 3601: "1:12.00"}),
            ("7", {1: "0:00.00", 2: "0:00.14", 4: "0:00.43", 3600: "8:34.14", 3601: "8:34.29"}),
            ("0.5", {1: "0:00.00", 2: "0:02.00", 4: "0:06.00", 3600: "119:58.00", 3601: "120:00.00"}),
        ]
        for rate, times in cases:
            with self.subTest(ticks_per_second=rate):
                options = [] if rate is None else ["--ticks-per-second", rate]
                rows = csv_rows(evtdump(["--csv", *options], self.dir, stdin=stream).stdout.decode())
                shown = {int(row["frame"]): row["time"] for row in rows if int(row["frame"]) in times}
                self.assertEqual(shown, times)
                # the listing gives the same times, in its last column
                text = evtdump(options, self.dir, stdin=stream).stdout.decode().splitlines()[1:]
                self.assertEqual([line.split()[-1] for line in text], [row["time"] for row in rows])
                self.assertEqual([line.split()[1] for line in text], [row["frame"] for row in rows])


class Framing(e2e.ScratchTest):
    def test_damaged_streams(self):
        def fault(offset, text):
            return f"evtdump: standard input: byte offset {offset}: {text}"

        cases = [
            ("empty stream", b"", 0, []),
            ("value byte in a command range is data", bytes([32, 130, 31, 0, 200]), 0, []),
            ("delay events only", bytes([32, 63, 63, 40]), 0, []),
            ("key event first", bytes([65, 32]), 1,
             [fault(0, "the stream does not begin with a delay event (byte 65)")]),
            ("parameter event first", bytes([0, 31, 32]), 1,
             [fault(0, "the stream does not begin with a delay event (byte 0)")]),
            ("never-written byte first", bytes([200, 32]), 1,
             [fault(0, "the stream does not begin with a delay event (byte 200)"),
              fault(0, "command byte 200 is never written; the rest is not read")]),
            ("never-written byte later", bytes([32, 65, 31, 0, 0, 0]), 1,
             [fault(2, "command byte 31 is never written; the rest is not read")]),
            ("volume event cut short", bytes([32, 0]), 1,
             [fault(1, "volume event (command byte 0) cut short at the end")]),
            ("tone event cut short", bytes([32, 1, 31, 147]), 1,
             [fault(3, "tone event (command byte 147) cut short at the end")]),
            ("release event cut short", WORKED_EVENTS[:-3], 1,
             [fault(32, "release event (command byte 29) cut short at the end")]),
        ]
        for what, stream, status, messages in cases:
            with self.subTest(what):
                r = evtdump(["--csv"], self.dir, stdin=stream)
                self.assertEqual(r.returncode, status)
                self.assertEqual(r.stderr.decode().splitlines(), messages)

    def test_every_never_written_byte_is_reported(self):
        for byte in NEVER_WRITTEN:
            with self.subTest(byte=byte):
                r = evtdump([], self.dir, stdin=bytes([32, 64, byte, 32]))
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr.decode(), "evtdump: standard input: byte offset 2: "
                                                    f"command byte {byte} is never written; the rest is not read\n")

    def test_unreadable_and_unwritable(self):
        self.write("song.evt", WORKED_EVENTS)
        r = evtdump(["nothere.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: nothere.evt: No such file or directory\n"))
        # a line break in a name does not break the message's line
        r = evtdump(["no\nthere.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: $'no\\nthere.evt': No such file or directory\n"))
        self.write("damaged\n.evt", WORKED_EVENTS + bytes([200]))
        r = evtdump(["--svg", "p.svg", "damaged\n.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: $'damaged\\n.evt': byte offset 36: command "
                                                                "byte 200 is never written; the rest is not read\n"))
        with open("/dev/full", "wb") as full:
            r = subprocess.run([e2e.program("evtdump"), "song.evt"], cwd=self.dir, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: standard output: No space left on device\n"))
        r = evtdump(["--svg", "nofolder/song.svg", "song.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: nofolder/song.svg: No such file or directory\n"))

    def test_usage(self):
        r = evtdump(["--bogus"], self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("Usage: evtdump [--csv | [--svg FILE] [--audio FILE] [--midi FILE] [--stems DIR]] "
                      "[preview options] [INPUT]\n", r.stderr.decode())
        r = evtdump(["--version"], self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, b"evtdump 1.0.0\n"))
        r = evtdump(["--help"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--svg FILE", r.stdout.decode())

    def test_no_stream_named_on_a_terminal_is_wrong_usage(self):
        # typed at a shell with no stream and no pipe: the usage at once,
        # instead of a program that waits in silence for the keyboard
        usage = ("evtdump: no event stream named, and standard input is a terminal\n"
                 "Usage: evtdump [--csv | [--svg FILE] [--audio FILE] [--midi FILE] [--stems DIR]] "
                 "[preview options] [INPUT]\n"
                 "Try 'evtdump --help' for more information.\n")
        for args in ([], ["--csv"], ["--svg", "song.svg"], ["--audio", "song.wav"], ["--midi", "song.mid"],
                     ["--ticks-per-second", "50"]):
            with self.subTest(args=args):
                self.assertEqual(on_terminal(args, self.dir), (2, usage))
                self.assertEqual(os.listdir(self.dir), [])
        # a stream named is read as ever, and "-" reads even the terminal:
        # a space is a delay event, Ctrl-D twice ends the input
        self.write("song.evt", WORKED_EVENTS)
        status, screen = on_terminal(["song.evt"], self.dir)
        self.assertEqual((status, len(screen.splitlines())), (0, 21), screen)
        status, screen = on_terminal(["--csv", "-"], self.dir, keys=b" \x04\x04")
        self.assertEqual(status, 0, screen)
        self.assertTrue(screen.endswith("offset,frame,command,channel,kind,value,period,note,time\n"
                                        "0,1,32,,delay,0,,,0:00.00\n"), screen)


KEY_CHANNEL = (1, 2, 3, 4, 4, 5, 6, None)  # channel field of the key register


def read_log(data):
    """The log length up to the end of each frame tick, and the key events that the log's key register
    writes call for, as (frame tick counted from 1, channel, 1 on or 0 off): a key-on asks for a key-on
    event at the next tick even when the channel is on already."""
    tick_ends, key_events = [], []
    key_register = 0
    key_on, written = [0] * 7, [0] * 7

    def apply_key_register():
        channel = KEY_CHANNEL[key_register & 7]
        if channel is None:
            return
        key_on[channel] = 1 if key_register & 0xF0 else 0
        if key_on[channel]:
            written[channel] = 0

    i = 0
    while i < len(data):
        kind = data[i]
        if kind == 0:
            tick_ends.append(i + 1)
            for channel in range(1, 6):
                if key_on[channel] != written[channel]:
                    key_events.append((len(tick_ends), channel, key_on[channel]))
                    written[channel] = key_on[channel]
        elif kind in (1, 2) and i + 3 <= len(data) and data[i + 1] == 0x28:
            if kind == 1:
                key_register = data[i + 2]
            apply_key_register()  # a port-1 write applies port 0's value
        elif kind == 40:
            apply_key_register()
        i += 3 if kind in (1, 2) else 2 if kind == 3 else 1
    return tick_ends, key_events


class RoundTrip(e2e.ScratchTest):
    """Generated songs through the converter and back."""

    def test_every_byte_accounted_for_and_frames_agree_with_the_log(self):
        rng = random.Random(9)
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                log = e2e.generated_log("music", 400_000, seed)
                tick_ends, key_events = read_log(log)
                stream = logtoevt(log, self.dir)
                r = evtdump(["--csv"], self.dir, stdin=stream)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                rows = csv_rows(r.stdout.decode())
                # the events tile the stream from its first byte to its last
                at = 0
                for row in rows:
                    self.assertEqual(int(row["offset"]), at)
                    at += 2 if row["kind"] in TWO_BYTE_KINDS else 1
                self.assertEqual(at, len(stream))
                # key events at the frame ticks whose key writes call for them
                keys = [(int(row["frame"]), int(row["channel"]), int(row["value"])) for row in rows
                        if row["kind"] == "key"]
                self.assertEqual(keys, key_events)
                last = int(rows[-1]["frame"])
                self.assertTrue(0 <= len(tick_ends) - last <= 30, (len(tick_ends), last))
                # the log up to frame tick t gives exactly the events of frames 1..t
                for t in rng.sample(range(1, len(tick_ends) + 1), 12):
                    prefix = logtoevt(log[:tick_ends[t - 1]], self.dir)
                    ends = [int(row["offset"]) for row in rows if int(row["frame"]) > t]
                    self.assertEqual(len(prefix), ends[0] if ends else len(stream), t)
                    self.assertEqual(prefix, stream[:len(prefix)])


class StartUp(e2e.ScratchTest):
    def test_only_a_sound_loads_the_sound_library(self):
        # the dynamic loader says which files it opens
        self.write("s.evt", WORKED_EVENTS)
        env = dict(os.environ, LD_DEBUG="files")
        cases = [(["s.evt"], False), (["--csv", "s.evt"], False), (["--svg", "p.svg", "s.evt"], False),
                 (["--midi", "m.mid", "s.evt"], False), (["--audio", "a.wav", "s.evt"], True),
                 (["--audio", "a.ogg", "s.evt"], True), (["--audio", "a.flac", "s.evt"], True),
                 (["--stems", ".", "s.evt"], True)]
        for args, loads in cases:
            with self.subTest(args=args):
                r = subprocess.run([e2e.program("evtdump"), *args], cwd=self.dir, env=env, capture_output=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(b"libsndfile" in r.stderr, loads)
        self.assertGreater(os.path.getsize(self.path("a.ogg")), 0)

    def test_a_sound_library_that_cannot_be_loaded_is_named_and_nothing_is_written(self):
        # the library as the loader finds it, replaced by an empty file in a mount namespace of its own
        found = re.search(r"libsndfile\.so\.1 \(.*\) => (\S+)", subprocess.run(["ldconfig", "-p"], capture_output=True,
                                                                           text=True).stdout)
        if found is None:
            self.skipTest("libsndfile.so.1 is not in the loader's cache")
        library = os.path.realpath(found.group(1))
        self.write("s.evt", WORKED_EVENTS)
        self.write("old.wav", b"old")
        script = (f"mount --bind /dev/null '{library}' && '{e2e.program('evtdump')}' -f --audio old.wav s.evt; "
                  f"echo $? > status; '{e2e.program('evtdump')}' s.evt > listing")
        r = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=self.dir, capture_output=True, timeout=60)
        if not os.path.exists(self.path("status")):
            self.skipTest("no mount namespace here: " + r.stderr.decode())
        self.assertEqual(self.read("status"), b"1\n")
        self.assertRegex(r.stderr.decode(), r"^evtdump: old\.wav: the sound library cannot be loaded: .*libsndfile"
                         r"\.so\.1: file too short\n$")
        self.assertEqual(self.read("old.wav"), b"old")
        # a listing never needs it
        self.assertEqual(self.read("listing"), evtdump(["s.evt"], self.dir).stdout)


class Picture(e2e.ScratchTest):
    def test_long_song_draws_a_small_picture(self):
        self.write("song.evt", logtoevt(e2e.generated_log("music", 9_500_000, 7), self.dir))  # about ten minutes
        r = evtdump(["--svg", "song.svg", "song.evt"], self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
        root = ElementTree.fromstring(self.read("song.svg"))
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
        for voice in range(1, 6):
            self.assertIn(f"voice {voice}", texts)
        # the time axis, in m:ss, reaches the last frame within one step between its labels
        r = evtdump(["--csv", "song.evt"], self.dir)
        seconds = int(csv_rows(r.stdout.decode())[-1]["frame"]) / 60
        labels = [int(t.split(":")[0]) * 60 + int(t.split(":")[1]) for t in texts
                  if re.fullmatch(r"[0-9]+:[0-9][0-9]", t or "")]
        self.assertGreater(seconds, 300)
        self.assertTrue(seconds - (labels[1] - labels[0]) < labels[-1] <= seconds, (labels, seconds))
        # thousands of notes, yet a few thousand elements: a row's bars are one path
        self.assertLess(len(list(root.iter())), 3000)
        if shutil.which("rsvg-convert"):
            subprocess.run(["rsvg-convert", "-o", self.path("song.png"), self.path("song.svg")], check=True,
                           timeout=120)
            self.assertEqual(self.read("song.png")[:8], b"\x89PNG\r\n\x1a\n")

    def test_picture_to_standard_output(self):
        r = evtdump(["--svg", "-"], self.dir, stdin=WORKED_EVENTS)
        self.assertEqual(r.returncode, 0)
        root = ElementTree.fromstring(r.stdout)
        # voice 1 sounds from frame 1 to the key-off at frame 4, three quarters of the time axis
        groups = list(root.iter("{http://www.w3.org/2000/svg}g"))
        self.assertEqual([g.find("{http://www.w3.org/2000/svg}title").text for g in groups],
                         ["voice 1: B3, period 725 (B3+25)"])
        bars = [p.get("d") for p in groups[0].iter("{http://www.w3.org/2000/svg}path")]
        self.assertEqual(len(bars), 1)
        self.assertRegex(bars[0], r"^M64\.00 [0-9.]+h1104\.00v[0-9.]+h-1104\.00z$")


if __name__ == "__main__":
    e2e.main()
