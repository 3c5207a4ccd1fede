"""evtdump --midi end to end: the MIDI file is read back by an independent
reader (mido) and compared with the stream as evtdump's own listing gives
it: the notes at the stream's times, at the stream's pitches."""

import math
import os
import pty
import subprocess
import unittest

import mido

import e2e
from stream_events import tone, volume, key, wait

K = 111875 * 32 * 7670454 / (144 * 2 ** 20)  # a period p sounds at K / (p + 1) Hz
TOLERANCE = 0.010  # seconds
CENT = 0.01  # semitones


def evtdump(args, cwd, **kwargs):
    return subprocess.run([e2e.program("evtdump"), *args], cwd=cwd, capture_output=True, timeout=120, **kwargs)


def pitch(period):
    return 69 + 12 * math.log2(K / (period + 1) / 440)


def stream_frames(listing_csv):
    """The tone, volume and key events of the listing, per voice, as
    {frame: {"tone": period, "volume": v, "key": [values]}}."""
    voices = {v: {} for v in range(1, 6)}
    last_frame = 0
    for line in listing_csv.splitlines()[1:]:
        offset, frame, command, channel, kind, value, period, note, *_ = line.split(",")
        last_frame = int(frame)
        if not channel:
            continue
        changes = voices[int(channel)].setdefault(int(frame), {"key": []})
        if kind == "tone":
            changes["tone"] = int(period)
        elif kind == "volume":
            changes["volume"] = int(value)
        elif kind == "key":
            changes["key"].append(int(value))
    return voices, last_frame


def expected_moments(frames, ticks_per_second=60, start=0.0, end=math.inf):
    """What the stream does with one voice, frame by frame: key-ons that
    sound (time, pitch), tone changes while held (time, pitch; None for the
    silent period 0) and key-offs of a sounding note (time), the times from
    `start` on and before `end`."""
    period = 0
    keyed = False
    key_ons, moves, key_offs = [], [], []
    for frame in sorted(frames):
        changes = frames[frame]
        was_sounding = keyed and period > 0
        period = changes.get("tone", period)
        t = (frame - 1) / ticks_per_second
        if changes["key"]:
            keyed = changes["key"][-1] == 1
        if not start <= t < end:
            continue
        if 1 in changes["key"]:
            if period > 0:
                key_ons.append((t - start, pitch(period)))
        elif was_sounding and not keyed:
            key_offs.append(t - start)
        elif keyed and "tone" in changes:
            moves.append((t - start, pitch(period) if period > 0 else None))
    return key_ons, moves, key_offs


def read_midi(data):
    """Per track name: (note-ons as (seconds, note, pitch with the bend,
    velocity), note-offs as seconds, bends as (seconds, pitch)), and the
    file's length in seconds, through mido's own reading of the file's
    tempo and division."""
    import io
    midi = mido.MidiFile(file=io.BytesIO(data))
    assert midi.type == 1
    tempo = next(m.tempo for m in midi.tracks[0] if m.type == "set_tempo")
    tracks = {}
    for track in midi.tracks[1:]:
        ticks = 0
        bend = 0
        note = None
        ons, offs, bends = [], [], []
        for m in track:
            ticks += m.time
            seconds = mido.tick2second(ticks, midi.ticks_per_beat, tempo)
            if m.type == "pitchwheel":
                bend = m.pitch
                if note is not None:
                    bends.append((seconds, note + bend / 4096))
            elif m.type == "note_on" and m.velocity > 0:
                note = m.note
                ons.append((seconds, m.note, m.note + bend / 4096, m.velocity))
            elif m.type == "note_off" or (m.type == "note_on" and m.velocity == 0):
                offs.append(seconds)
                note = None
        tracks[track.name] = (ons, offs, bends)
    return tracks, midi.length


class Notes(e2e.ScratchTest):
    def midi(self, stream_name, *options):
        r = evtdump(["-f", "--midi", "out.mid", *options, stream_name], self.dir)  # one file, song after song
        self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))
        return read_midi(self.read("out.mid"))

    def listing(self, stream_name):
        r = evtdump(["--csv", stream_name], self.dir)
        self.assertEqual(r.returncode, 0)
        return stream_frames(r.stdout.decode())

    def assertAt(self, times, t, what):
        self.assertTrue(any(abs(x - t) <= TOLERANCE for x in times), f"{what} at {t:.3f} s: none within 10 ms")

    def assertFollows(self, tracks, voices, ticks_per_second=60, start=0.0, end=math.inf):
        """Every key-on starts a note at its time and pitch; elsewhere a note
        starts only where a held tone moves a semitone or more from where
        the sounding note started, and below that the bend follows it."""
        for v, frames in voices.items():
            key_ons, moves, key_offs = expected_moments(frames, ticks_per_second, start, end)
            if not key_ons and f"voice {v}" not in tracks:
                continue
            ons, offs, bends = tracks[f"voice {v}"]
            for t, p in key_ons:
                at = [(x, q) for x, _, q, _ in ons if abs(x - t) <= TOLERANCE]
                self.assertTrue(at, f"voice {v}: no note starts at the key-on at {t:.3f} s")
                self.assertAlmostEqual(at[-1][1], p, delta=CENT, msg=f"voice {v} at {t:.3f} s")
            for t in key_offs:
                self.assertAt(offs, t, f"voice {v}: a note-off for the key-off")
            # the moves in time order, with the pitch where the sounding note began
            starts = sorted([(t, p) for t, _, p, _ in ons])
            for t, p in moves:
                began = [q for x, q in starts if x < t - TOLERANCE / 2]
                new_note = [q for x, q in starts if abs(x - t) <= TOLERANCE / 2]
                if p is None or not began:
                    continue
                if abs(p - began[-1]) >= 1:
                    self.assertTrue(new_note, f"voice {v}: no new note where the tone moves at {t:.3f} s")
                    self.assertAlmostEqual(new_note[-1], p, delta=CENT)
                else:
                    self.assertFalse(new_note, f"voice {v}: a new note for a move below a semitone at {t:.3f} s")
                    bent = [q for x, q in bends if abs(x - t) <= TOLERANCE / 2]
                    self.assertTrue(bent, f"voice {v}: no bend at {t:.3f} s")
                    self.assertAlmostEqual(bent[-1], p, delta=CENT)
            key_on_times = [t for t, _ in key_ons]
            move_times = [t for t, _ in moves]
            for x, _, _, _ in ons:
                at_key_on = any(abs(x - t) <= TOLERANCE / 2 for t in key_on_times)
                at_move = any(abs(x - t) <= TOLERANCE / 2 for t in move_times)
                # a held note carried into the part starts at its beginning
                self.assertTrue(at_key_on or at_move or (start > 0 and x == 0),
                                f"voice {v}: a note starts at {x:.3f} s with no key-on nor move there")

    def test_hand_made_notes_at_their_times_and_pitches_also_after_ten_minutes(self):
        # voice 1: a note at 0.5 s, voice 3 two notes, the second at ten minutes;
        # voice 2 never plays and has no track
        stream = ([32] + wait(29) + tone(1, 412) + volume(1, 31) + key(1, True) + wait(60) + key(1, False) +
                  tone(3, 300) + volume(3, 27) + key(3, True) + wait(30) + key(3, False) + wait(600 * 60 - 120) +
                  tone(3, 305) + key(3, True) + wait(15) + key(3, False) + wait(1))
        for rate in ("60", "50", "59.94"):
            with self.subTest(rate=rate):
                self.write("s.evt", stream)
                tracks, length = self.midi("s.evt", "--ticks-per-second", rate)
                t = float(rate)
                self.assertEqual(sorted(tracks), ["voice 1", "voice 3"])
                ons, offs, _ = tracks["voice 1"]
                self.assertEqual([n for _, n, _, _ in ons], [69])
                self.assertAlmostEqual(ons[0][0], 29 / t, delta=TOLERANCE)
                self.assertAlmostEqual(offs[0], 89 / t, delta=TOLERANCE)
                self.assertEqual(ons[0][3], 127)
                ons, offs, _ = tracks["voice 3"]
                self.assertEqual(len(ons), 2)
                self.assertEqual(ons[0][3], 64)  # four steps down: 12 dB, half the velocity
                self.assertAlmostEqual(ons[1][0], (600 * 60 - 1) / t, delta=TOLERANCE)
                self.assertAlmostEqual(offs[1], (600 * 60 + 14) / t, delta=TOLERANCE)
                self.assertAlmostEqual(length, (600 * 60 + 16) / t, delta=TOLERANCE)  # to the end of the last frame
                self.assertFollows(tracks, self.listing("s.evt")[0], ticks_per_second=t)

    def test_a_converted_song_gives_a_note_at_every_key_on_and_else_only_where_a_tone_moves(self):
        self.write("song.evt", subprocess.run([e2e.program(), "-", "-"], input=e2e.generated_log("music", 2_000_000, 7),
                                              capture_output=True, check=True, timeout=60).stdout)
        tracks, length = self.midi("song.evt")
        voices, last_frame = self.listing("song.evt")
        self.assertAlmostEqual(length, last_frame / 60, delta=TOLERANCE)
        self.assertEqual(len(tracks), 5)
        self.assertFollows(tracks, voices)
        # the song has tone changes of both kinds while keys are held
        moves = [m for v in voices for m in expected_moments(voices[v])[1]]
        self.assertGreater(len(moves), 10)

    def test_from_to_and_voices_as_for_the_sound(self):
        self.write("song.evt", subprocess.run([e2e.program(), "-", "-"], input=e2e.generated_log("music", 1_000_000, 3),
                                              capture_output=True, check=True, timeout=60).stdout)
        tracks, length = self.midi("song.evt", "--from", "0:05", "--to", "12.5", "--voices", "2,4")
        self.assertEqual(sorted(tracks), ["voice 2", "voice 4"])
        self.assertAlmostEqual(length, 7.5, delta=TOLERANCE)
        voices, _ = self.listing("song.evt")
        self.assertFollows(tracks, {2: voices[2], 4: voices[4]}, start=5.0, end=12.5)
        for name, (ons, offs, _) in tracks.items():
            self.assertTrue(all(0 <= t < 7.5 for t, _, _, _ in ons), name)
            self.assertTrue(all(0 <= t <= 7.5 + TOLERANCE for t in offs), name)
            self.assertEqual(len(ons), len(offs), name)  # every note ends, at the latest at the part's end

    def test_a_part_holding_nothing_is_the_tempo_track_alone(self):
        self.write("s.evt", [32] + tone(1, 300) + key(1, True) + wait(60) + key(1, False) + wait(60))
        tracks, length = self.midi("s.evt", "--from", "1.5")
        self.assertEqual(tracks, {})
        tracks, _ = self.midi("s.evt", "--voices", "2")
        self.assertEqual(tracks, {})


class Outputs(e2e.ScratchTest):
    def test_standard_output_a_pipe_the_same_bytes_a_terminal_refused(self):
        self.write("s.evt", [32] + tone(1, 300) + key(1, True) + wait(60) + key(1, False))
        r = evtdump(["--midi", "file.mid", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        r = evtdump(["--midi", "-", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, self.read("file.mid"))
        self.assertEqual(r.stdout[:4], b"MThd")
        # the same notes beside the picture and the sound, each to its file
        r = evtdump(["--midi", "-", "--svg", "s.svg", "--audio", "s.wav", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, self.read("file.mid")))
        main, secondary = pty.openpty()
        try:
            r = subprocess.run([e2e.program("evtdump"), "--midi", "-", "s.evt"], cwd=self.dir, stdout=secondary,
                               stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(secondary)
            os.close(main)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "evtdump: standard output is a terminal: the MIDI file goes to a file or a pipe\n"))

    def test_wrong_combinations_and_unwritable_files_are_named(self):
        self.write("s.evt", [32] + tone(1, 300) + key(1, True) + wait(60) + key(1, False))
        cases = [
            (["--csv", "--midi", "x.mid"], "--csv and --midi cannot be used together"),
            (["--svg", "-", "--midi", "-"], "--svg and --midi cannot both write into standard output"),
            (["--audio", "x.wav", "--midi", "x.wav"], "--audio and --midi cannot both write into x.wav"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = evtdump([*args, "s.evt"], self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr.decode())
        r = evtdump(["--midi", "s.evt", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "evtdump: s.evt: is the input; it is not replaced by the output\n"))
        r = evtdump(["--midi", "no/such/x.mid", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: no/such/x.mid: No such file or directory\n"))
        with open("/dev/full", "wb") as full:
            r = subprocess.run([e2e.program("evtdump"), "--midi", "-", "s.evt"], cwd=self.dir, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "evtdump: standard output: No space left on device\n"))


if __name__ == "__main__":
    e2e.main()
