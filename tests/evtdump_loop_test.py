"""evtdump and a stream that loops: the loop's offset checked, marked in the listing, the picture and the
MIDI file, and played as many times as asked, with a fade, by the sound, the stems and the notes."""

import csv
import io
import json
import os
import subprocess
import wave

import mido

import e2e
from stream_events import tone, volume, envelope, key, wait

RATE = 44100
FRAME = RATE // 60

# A stream as a converter writes it for a looping driver: an intro that keys a note on voice 1, then the
# loop, whose first frame (16) the offset points into, just after its delay event; at the end, the delay event
# of the frame where the driver goes round (41, which stands for 16) and the events that bring the voices back
# to what they held at the loop's start, but for what the loop's first frame sets itself (the tone, the key).
INTRO = [32] + tone(1, 300) + volume(1, 31) + envelope(1) + key(1, True) + wait(10) + key(1, False)
LOOP_AT = len(INTRO) + 1
LOOP = tone(1, 400) + key(1, True) + wait(10) + volume(1, 20) + wait(10) + key(1, False) + tone(1, 500)
GO_ROUND = [36] + volume(1, 31)
SONG = INTRO + [36] + LOOP + GO_ROUND
END_FRAME = 41  # the frame of the song's last events, where the driver goes round
PASS = 25       # frames from the loop's first frame (16) to the same one the second time (41)


def timed_messages(midi):
    """The messages of each track of a MIDI file with their times in seconds, at the tempo its first
    track sets (one tempo for the whole file, as evtdump writes it)."""
    tempo = next((m.tempo for m in midi.tracks[0] if m.type == "set_tempo"), 500_000)
    tracks = []
    for track in midi.tracks:
        at, timed = 0, []
        for message in track:
            at += message.time
            timed.append((mido.tick2second(at, midi.ticks_per_beat, tempo), message))
        tracks.append(timed)
    return tracks


def evtdump(args, cwd):
    return subprocess.run([e2e.program("evtdump"), *args], cwd=cwd, capture_output=True, timeout=120)


def pcm(path):
    with wave.open(path) as w:
        return [int.from_bytes(w.readframes(1), "little", signed=True) for _ in range(w.getnframes())]


class LoopCheck(e2e.ScratchTest):
    def test_a_loop_that_does_not_come_round_is_a_fault_of_the_stream(self):
        cases = [
            # the tone differs at the end, but the loop's first frame sets it again
            ("song", SONG, LOOP_AT, 0, ""),
            ("the whole song", SONG, 0, 0, ""),  # nothing is written before byte 0 but the key, off
            ("value byte", SONG, LOOP_AT + 1, 1, "byte offset 20: the loop's offset is not the first byte of an event"),
            ("past the end", SONG, len(SONG), 1, "the loop's offset is past the last event of the stream"),
            ("volume left", INTRO + [36] + LOOP + [36], LOOP_AT, 1,
             "byte offset 19: after the jump to the loop, voice 1's volume is 20, where it was 31 at the loop's "
             "start"),
            ("key held", INTRO + [36] + LOOP + tone(2, 500) + key(2, True) + GO_ROUND, LOOP_AT, 1,
             "after the jump to the loop, voice 2's key is on, where it was off at the loop's start"),
            ("no time", SONG, len(SONG) - 2, 1, "the loop would last no time"),
        ]
        for what, stream, offset, status, message in cases:
            with self.subTest(what):
                self.write("s.evt", bytes(stream))
                r = evtdump(["--loop", str(offset), "s.evt"], self.dir)
                self.assertEqual(r.returncode, status, r.stderr)
                if status == 0:
                    self.assertEqual(r.stderr, b"")
                    continue
                self.assertIn(message, r.stderr.decode())
                self.assertTrue(r.stderr.decode().startswith("evtdump: s.evt: byte offset %d: " % offset))
                # a fault of the stream: no sound, stems or notes are written
                os.makedirs(self.path("stems"), exist_ok=True)
                r = evtdump(["--loop", str(offset), "--audio", "s.wav", "--midi", "s.mid", "--stems", "stems",
                             "s.evt"], self.dir)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(sorted(os.listdir(self.dir)), ["s.evt", "stems"])
                self.assertEqual(os.listdir(self.path("stems")), [])

    def test_wrong_loop_options_are_named(self):
        self.write("s.evt", bytes(SONG))
        cases = [(["--loops", "2"], "--loops: only with --loop OFFSET"),
                 (["--fade", "3"], "--fade: only with --loop OFFSET"),
                 (["--loop", "x"], "--loop: 'x' is not a number"),
                 (["--loop", "-3"], "--loop: '-3' is not a number"),
                 (["--loop", "18", "--loops", "0"], "--loops: '0' is not in range 1 to 10000"),
                 (["--loop", "18", "--fade", "-1"], "--fade: '-1' is not a number"),
                 (["--loop", "18", "--fade", "1e3"], "--fade: '1e3' is not a number")]
        for options, message in cases:
            with self.subTest(options=options):
                r = evtdump(["--audio", "out.wav", *options, "s.evt"], self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr.decode())
                self.assertFalse(os.path.exists(self.path("out.wav")))


class LoopCopy(e2e.ScratchTest):
    def test_a_loop_that_cannot_be_copied_fails_and_writes_nothing(self):
        # 30 KB of loop, and a temporary folder of 16 KiB: its copy cannot be kept for the second pass
        loop = [36]
        for i in range(10000):
            loop += tone(1, 300 + i % 200) + [32]
        self.write("s.evt", bytes(INTRO + loop + tone(1, 300)))
        os.mkdir(self.path("tmp"))
        script = (f"mount -t tmpfs -o size=16k none tmp && TMPDIR=tmp '{e2e.program('evtdump')}' --loop {LOOP_AT} "
                  "--loops 2 --audio s.wav s.evt")
        r = subprocess.run(["unshare", "-m", "sh", "-c", script], cwd=self.dir, capture_output=True, timeout=120)
        if b"mount" in r.stderr or b"unshare" in r.stderr:
            self.skipTest("no tmpfs can be mounted here: " + r.stderr.decode())
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "evtdump: tmp: the temporary copy of the loop: No space left on device\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["s.evt", "tmp"])
        # where it fits, the same stream plays twice
        r = evtdump(["--loop", str(LOOP_AT), "--loops", "2", "--audio", "s.wav", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))


class Refusals(e2e.ScratchTest):
    def test_folders_that_refuse_the_stems_and_the_loops_copy_are_named(self):
        """As an unprivileged user, in a folder of its own: root would be let through."""
        prefix, program = self.unprivileged("evtdump")
        self.write("s.evt", bytes(SONG))
        os.chmod(self.path("s.evt"), 0o644)
        os.mkdir(self.path("shut"))
        os.chmod(self.path("shut"), 0o555)
        cases = [
            ({}, ["--stems", "shut", "s.evt"], "evtdump: shut/voice-1.wav: Permission denied\n"),
            ({"TMPDIR": self.path("shut")}, ["--loop", str(LOOP_AT), "--loops", "2", "--audio", "s.wav", "s.evt"],
             f"evtdump: {self.path('shut')}: the temporary copy of the loop: Permission denied\n"),
        ]
        for env, args, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([*prefix, program, *args], cwd=self.dir, env=dict(os.environ, **env),
                                   capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stderr.decode()), (1, message))
                self.assertEqual(sorted(os.listdir(self.dir)), ["evtdump", "s.evt", "shut"])
                self.assertEqual(os.listdir(self.path("shut")), [])


class ConvertedLoop(e2e.ScratchTest):
    def test_a_stream_converted_to_loop_comes_round_without_a_seam(self):
        # a real-shaped song converted to loop from its frame 300 to its end, as the converter reports it
        self.write("song.log", e2e.generated_log("music", 300_000, 3))
        r = subprocess.run([e2e.program(), "-q", "--loop", "300", "--stats-json", "report.json", "song.log",
                            "song.evt"], cwd=self.dir, capture_output=True, timeout=120)
        if r.returncode == 2:
            self.skipTest("this converter writes no looping streams: " + r.stderr.decode())
        self.assertEqual(r.returncode, 0, r.stderr)
        report = json.loads(self.read("report.json").decode().splitlines()[0])
        start, frames, offset = report["loop_frame"], report["loop_frames"], report["loop_offset"]
        listing = evtdump(["--loop", str(offset), "song.evt"], self.dir)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        marked = [line.split() for line in listing.stdout.decode().splitlines() if line.endswith("  loop")]
        self.assertEqual([(int(line[0]), int(line[1])) for line in marked], [(offset, start)])
        r = evtdump(["--loop", str(offset), "--loops", "2", "--audio", "song.wav", "--midi", "song.mid", "song.evt"],
                    self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        # the intro, two passes up to the end of the frame where the driver goes round the second time, and
        # the ring-out of at most a second
        played = (start + 2 * frames) * FRAME
        self.assertGreaterEqual(len(pcm(self.path("song.wav"))), played)
        self.assertLessEqual(len(pcm(self.path("song.wav"))), played + RATE)
        markers = [seconds for seconds, message in timed_messages(mido.MidiFile(self.path("song.mid")))[0]
                   if message.type == "marker"]
        self.assertEqual(len(markers), 1)
        self.assertLess(abs(markers[0] - (start - 1) / 60), 0.02)


class LoopMarks(e2e.ScratchTest):
    def test_the_listing_marks_the_event_at_the_loop_offset(self):
        self.write("s.evt", bytes(SONG))
        text = evtdump(["--loop", str(LOOP_AT), "s.evt"], self.dir).stdout.decode().splitlines()
        marked = [line for line in text if line.endswith("  loop")]
        self.assertEqual(len(marked), 1)
        self.assertEqual(marked[0].split()[:2], [str(LOOP_AT), "16"])
        # the other lines as without the option
        plain = evtdump(["s.evt"], self.dir).stdout.decode().splitlines()
        self.assertEqual([line.removesuffix("  loop") for line in text], plain)
        rows = list(csv.DictReader(io.StringIO(evtdump(["--csv", "--loop", str(LOOP_AT), "s.evt"],
                                                       self.dir).stdout.decode())))
        self.assertEqual([row["offset"] for row in rows if row["loop"] == "loop"], [str(LOOP_AT)])

    def test_the_picture_draws_a_line_at_the_loops_start(self):
        self.write("s.evt", bytes(SONG))
        r = evtdump(["--svg", "with.svg", "--loop", str(LOOP_AT), "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        evtdump(["--svg", "without.svg", "s.evt"], self.dir)
        with_loop, without = self.read("with.svg").decode(), self.read("without.svg").decode()
        self.assertIn(">loop</text>", with_loop)
        self.assertNotIn(">loop</text>", without)
        added = [line for line in with_loop.splitlines() if line not in without.splitlines()]
        self.assertEqual(len(added), 2)

    def test_the_midi_file_marks_the_loops_start_and_plays_the_passes(self):
        self.write("s.evt", bytes(SONG))
        r = evtdump(["--midi", "s.mid", "--loop", str(LOOP_AT), "--loops", "3", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        midi = mido.MidiFile(self.path("s.mid"))
        markers, onsets = [], []
        for track in timed_messages(midi):
            for seconds, message in track:
                if message.type == "marker":
                    markers.append((message.text, seconds))
                if message.type == "note_on" and message.velocity > 0:
                    onsets.append(seconds)
        self.assertEqual([text for text, _ in markers], ["loop"])
        self.assertLess(abs(markers[0][1] - 15 / 60), 0.02)  # the loop's first frame, 16, starts at 15/60 s
        # the intro's note, then the loop's note three times, a pass apart
        self.assertEqual(len(onsets), 4)
        for n, onset in enumerate(onsets[1:]):
            self.assertLess(abs(onset - (15 + n * PASS) / 60), 0.002)
        self.assertLess(abs(midi.length - (END_FRAME + 2 * PASS) / 60), 0.02)


class LoopSound(e2e.ScratchTest):
    def test_passes_and_fade_make_the_length_and_the_fade_ends_in_silence(self):
        self.write("s.evt", bytes(SONG))
        # (options, frames the sound lasts): the passes end with the last pass's last frame, the fade
        # ends SECONDS after it, and the sound with it
        cases = [([], END_FRAME), (["--loops", "2"], END_FRAME + PASS), (["--loops", "2", "--fade", "3"],
                 END_FRAME + PASS + 180), (["--loops", "3", "--fade", "0.5"], END_FRAME + 2 * PASS + 30)]
        sounds = {}
        for options, frames in cases:
            with self.subTest(options=options):
                r = evtdump(["-f", "--audio", "s.wav", "--loop", str(LOOP_AT), *options, "s.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                samples = pcm(self.path("s.wav"))
                self.assertEqual(len(samples), frames * FRAME)
                sounds[tuple(options)] = samples
        # before the fade the sound is that of the passes (up to the last frame, where the driver goes round:
        # it plays the loop's first frame again when the loop goes on into the fade); the fade falls to silence
        passes, faded = sounds[("--loops", "2")], sounds[("--loops", "2", "--fade", "3")]
        self.assertEqual(faded[:len(passes) - FRAME], passes[:-FRAME])
        loudest = max(abs(s) for s in passes)
        self.assertGreater(max(abs(s) for s in faded[len(passes):len(passes) + 20 * FRAME]), loudest * 0.8)
        self.assertLess(max(abs(s) for s in faded[-FRAME:]), loudest * 0.02)
        # the loop sounds again in the second pass: the loop's note, where it began the first time
        first = passes[15 * FRAME:15 * FRAME + 10 * FRAME]
        second = passes[(15 + PASS) * FRAME:(15 + PASS) * FRAME + 10 * FRAME]
        self.assertGreater(max(abs(s) for s in second), loudest * 0.8)
        self.assertEqual(len(first), len(second))

    def test_a_part_past_the_streams_end_within_the_passes_is_no_part_past_the_end(self):
        self.write("s.evt", bytes(SONG))
        passes = ["--loop", str(LOOP_AT), "--loops", "3", "--fade", "1"]
        played = END_FRAME + 2 * PASS + 60  # frames the passes and the fade last: 0:02.5
        # (--from in frames, the warning): within the passes there is a sound to make; past them, nothing
        past = (r"^evtdump: s\.evt: warning: --from 0:03\.5 is at or past the end of what the loop's passes play, "
                r"0:02\.5\n$")
        for start, warning in ((END_FRAME + 5, ""), (played + 60, past)):
            with self.subTest(start=start):
                r = evtdump(["-f", "--audio", "s.wav", *passes, "--from", f"{start / 60:.3f}", "s.evt"], self.dir)
                self.assertEqual(r.returncode, 0)
                self.assertRegex(r.stderr.decode(), warning or "^$")
                self.assertEqual(len(pcm(self.path("s.wav"))) > 60 * FRAME, not warning)

    def test_stems_play_the_passes_as_the_mix(self):
        os.mkdir(self.path("stems"))
        self.write("s.evt", bytes(SONG))
        r = evtdump(["-f", "--stems", "stems", "--audio", "mix.wav", "--loop", str(LOOP_AT), "--loops", "2",
                     "--fade", "1", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        mix = pcm(self.path("mix.wav"))
        self.assertEqual(os.listdir(self.path("stems")), ["voice-1.wav"])
        self.assertEqual(pcm(self.path("stems/voice-1.wav")), mix)  # one voice: the mix itself


if __name__ == "__main__":
    e2e.main()
