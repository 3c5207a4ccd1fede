"""logtoevt --midi end to end: the register log's own notes, read back by an
independent reader (mido), against what the log itself says: its key-ons,
F-numbers and blocks read here from the log's records. And the tempo of
both programs' MIDI files: --bpm and the estimate."""

import io
import json
import math
import os
import pty
import random
import shutil
import signal
import subprocess
import unittest

import mido

import e2e
from stream_events import tone, volume, key, wait

CLOCK = 7670454
FRAME = 1 / 60


def logtoevt(args, cwd, **kwargs):
    return subprocess.run([e2e.program(), *args], cwd=cwd, capture_output=True, timeout=120, **kwargs)


def evtdump(args, cwd, **kwargs):
    return subprocess.run([e2e.program("evtdump"), *args], cwd=cwd, capture_output=True, timeout=120, **kwargs)


def chip_pitch(fnum, block):
    return 69 + 12 * math.log2(fnum * 2 ** block * CLOCK / (144 * 2 ** 20) / 440)


def log_records(log):
    """The records of a register log in order, as (kind, port, register,
    value): a write (kind 1 or 2, port 0 or 1), a frame tick (kind 0) or the
    key register applied again (kind 40), port, register and value None for
    the last two. PSG bytes and bytes of no record are passed over; a write
    cut by the end of the log is dropped."""
    at = 0
    while at < len(log):
        kind = log[at]
        if kind in (1, 2):
            if at + 3 > len(log):
                return
            yield kind, kind - 1, log[at + 1], log[at + 2]
            at += 3
        elif kind == 3:
            at += 2
        else:
            if kind in (0, 0x28):
                yield kind, None, None, None
            at += 1


def channel_pitch(regs, c):
    """The pitch that channel c (1..6) plays from its F-number and block in
    `regs` (both ports' registers); None for an F-number of 0."""
    r, p = regs[(c - 1) // 3], (c - 1) % 3
    fnum = (r[0xA4 + p] & 7) << 8 | r[0xA0 + p]
    return chip_pitch(fnum, r[0xA4 + p] >> 3 & 7) if fnum else None


def log_key_ons(log):
    """The key-ons of a register log, as the chip takes them: per channel
    1..6, (frame, pitch at the frame's tick) for each write of the key
    register that sets a key bit of a channel whose keys were all off; none
    of channel 6 at a tick where the DAC is enabled (0x2B bit 7), when it
    plays samples in place of its FM voice."""
    regs = [bytearray(256), bytearray(256)]
    keyed = [False] * 7
    pending = []  # (channel, frame) of this frame's key-ons
    ons = {c: [] for c in range(1, 7)}
    field_channel = [1, 2, 3, 4, 4, 5, 6, 0]
    frame = 1

    def apply_key():
        v = regs[0][0x28]
        c = field_channel[v & 7]
        if c and (v & 0xF0) and not keyed[c]:
            pending.append(c)
        if c:
            keyed[c] = bool(v & 0xF0)

    for kind, port, r, value in log_records(log):
        if port is not None:
            regs[port][r] = value
            if r == 0x28:
                apply_key()
        elif kind == 0:
            for c in pending:
                if c == 6 and regs[0][0x2B] & 0x80:
                    continue
                ons[c].append((frame, channel_pitch(regs, c)))
            pending.clear()
            frame += 1
        else:
            apply_key()
    return ons


def log_note_starts(log):
    """Where the chip's notes start, per channel 1..6, as (frame, pitch): at
    each key-on (as log_key_ons), and where a held tone moves a bend range
    (2 semitones) or more from the note that sounds, or comes into MIDI's
    notes. Channel 6 plays none while the DAC is enabled (0x2B bit 7)."""
    regs = [bytearray(256), bytearray(256)]
    keyed, keyed_on, note = [False] * 7, [False] * 7, [None] * 7
    moved = set()
    dac = False
    starts = {c: [] for c in range(1, 7)}
    field_channel = [1, 2, 3, 4, 4, 5, 6, 0]

    def apply_key():
        v = regs[0][0x28]
        c = field_channel[v & 7]
        if c and (v & 0xF0) and not keyed[c]:
            keyed_on[c] = True
        if c:
            keyed[c] = bool(v & 0xF0)

    def pitch_of(c):
        pitch = channel_pitch(regs, c)
        return pitch if pitch is not None and -0.5 <= pitch < 127.5 else None

    def start(c, frame):
        pitch = pitch_of(c)
        note[c] = None if pitch is None else round(pitch)
        if pitch is not None:
            starts[c].append((frame, pitch))

    frame = 1
    for kind, port, r, value in log_records(log):
        if port is not None:
            regs[port][r] = value
            if r == 0x28:
                apply_key()
            elif r == 0x2B and port == 0:
                dac = bool(value & 0x80)
            elif 0xA0 <= r <= 0xA6 and r & 3 != 3:
                moved.add(3 * port + (r & 3) + 1)
        elif kind == 0:
            for c in range(1, 7):
                was_keyed_on, keyed_on[c] = keyed_on[c], False
                if c == 6 and dac:
                    note[c] = None
                elif was_keyed_on:
                    start(c, frame)
                    if not keyed[c]:
                        note[c] = None
                elif not keyed[c]:
                    note[c] = None
                elif c in moved:
                    pitch = pitch_of(c)
                    if note[c] is None or pitch is None or abs(pitch - note[c]) >= 2:
                        start(c, frame)
            moved.clear()
            frame += 1
        else:
            apply_key()
    return starts


def log_sample_bursts(log):
    """The bursts of samples of a register log, as (first frame, frame after
    the last): frames in a row whose records write DAC data (port 0, 0x2A)
    and whose tick finds the DAC enabled (0x2B bit 7)."""
    bursts, start, sampled, dac = [], None, False, False
    frame = 1
    for kind, port, r, value in log_records(log):
        if port == 0 and r == 0x2A:
            sampled = True
        elif port == 0 and r == 0x2B:
            dac = bool(value & 0x80)
        elif kind == 0:
            if sampled and dac and start is None:
                start = frame
            elif not (sampled and dac) and start is not None:
                bursts.append((start, frame))
                start = None
            sampled = False
            frame += 1
    if start is not None:
        bursts.append((start, frame))
    return bursts


def read_midi(data):
    """(tempo, per track name: note-ons as (seconds, pitch with the bend,
    velocity), expressions as (seconds, value)), through mido's own reading."""
    midi = mido.MidiFile(file=io.BytesIO(data))
    assert midi.type == 1
    tempo = next(m.tempo for m in midi.tracks[0] if m.type == "set_tempo")
    tracks = {}
    for track in midi.tracks[1:]:
        ticks, bend = 0, 0
        ons, expression = [], []
        for m in track:
            ticks += m.time
            seconds = mido.tick2second(ticks, midi.ticks_per_beat, tempo)
            if m.type == "pitchwheel":
                bend = m.pitch
            elif m.type == "note_on" and m.velocity > 0:
                ons.append((seconds, m.note + bend / 4096, m.velocity))
            elif m.type == "control_change" and m.control == 11:
                expression.append((seconds, m.value))
        tracks[track.name] = (ons, expression)
    return tempo, tracks


def notes_of(data):
    """Per track name: its notes as (start, pitch with the bend, velocity,
    end) in seconds, the MIDI channels its messages use, the bend range its
    RPN 0 sets (semitones; None if it sets none) and the pitches its bends
    give a sounding note, as (seconds, pitch), through mido's own reading."""
    midi = mido.MidiFile(file=io.BytesIO(data))
    tempo = next(m.tempo for m in midi.tracks[0] if m.type == "set_tempo")
    tracks = {}
    for track in midi.tracks[1:]:
        ticks, bend, sounding, rpn, bend_range = 0, 0, None, {}, None
        notes, channels, bends = [], set(), []
        for m in track:
            ticks += m.time
            seconds = mido.tick2second(ticks, midi.ticks_per_beat, tempo)
            if hasattr(m, "channel"):
                channels.add(m.channel)
            if m.type == "control_change" and m.control in (101, 100):
                rpn[m.control] = m.value
            elif m.type == "control_change" and m.control == 6 and rpn == {101: 0, 100: 0}:
                bend_range = m.value
            elif m.type == "pitchwheel":
                bend = m.pitch
                if sounding is not None:
                    bends.append((seconds, sounding + bend / 4096))
            elif m.type == "note_on" and m.velocity > 0:
                sounding = m.note
                notes.append([seconds, m.note + bend / 4096, m.velocity, None])
            elif m.type in ("note_on", "note_off") and sounding is not None:
                notes[-1][3] = seconds
                sounding = None
        tracks[track.name] = ([tuple(n) for n in notes], channels, bend_range, bends)
    return tracks


def longest_deltas(data):
    """The longest variable-length delta time of the file, in bytes: what a
    strict reader refuses beyond four."""
    longest, at = 0, 14
    while at < len(data):
        assert data[at:at + 4] == b"MTrk"
        end = at + 8 + int.from_bytes(data[at + 4:at + 8], "big")
        at += 8
        while at < end:
            n = 1
            while data[at] & 0x80:
                at, n = at + 1, n + 1
            at += 1
            longest = max(longest, n)
            status = data[at]
            if status == 0xFF:
                at += 3 + data[at + 2]
            else:
                at += 2 if status & 0xF0 in (0xC0, 0xD0) else 3
    return longest


def share_on_sixteenths(onsets, bpm):
    """The share of onset times (seconds) within half a frame of a sixteenth
    of `bpm`, at the best phase."""
    sixteenth = 60 / bpm / 4
    best = 0
    for step in range(200):
        phase = sixteenth * step / 200
        hits = 0
        for t in onsets:
            x = (t - phase) % sixteenth
            hits += min(x, sixteenth - x) <= FRAME / 2 + 1e-6
        best = max(best, hits / len(onsets))
    return best


class ChipLog:
    """A register log written by hand, as a driver writes it: channels 1..6
    as the chip numbers them."""

    def __init__(self):
        self.records = []

    def write(self, port, register, value):
        self.records.append(bytes([port + 1, register, value]))
        return self

    def tick(self, n=1):
        self.records += [b"\0"] * n
        return self

    def pitch(self, c, fnum, block):
        port, p = (c - 1) // 3, (c - 1) % 3
        return self.write(port, 0xA4 + p, block << 3 | fnum >> 8).write(port, 0xA0 + p, fnum & 255)

    def level(self, c, tl, algorithm=7):
        """The channel's algorithm, and every operator at total level tl."""
        port, p = (c - 1) // 3, (c - 1) % 3
        self.write(port, 0xB0 + p, algorithm)
        for slot in (0, 4, 8, 12):
            self.write(port, 0x40 + slot + p, tl)
        return self

    def key(self, c, on):
        return self.write(0, 0x28, (0xF0 if on else 0) | (c - 1 if c <= 3 else c))

    @property
    def bytes(self):
        return b"".join(self.records)

    def with_psg_bytes(self):
        """The same log with PSG records before every record, whose data
        bytes read as records would be ticks and writes."""
        return b"".join(bytes([3, (0, 1, 0x28)[i % 3]]) + r for i, r in enumerate(self.records))


def grid_log(row, rows, seed, odd=1 / 12):
    """A song of six channels whose notes start on rows of `row` frames, as a
    driver steps them in whole frames: most on even rows, a share `odd` on an
    odd one; each note keyed off before the next."""
    rng = random.Random(seed)
    events = {}  # frame: [records]
    for c in range(1, 7):
        port, p = (c - 1) // 3, (c - 1) % 3
        field = c - 1 if c <= 3 else c
        base = 2 * c
        while base < rows - 10:
            r = base + (1 if rng.random() < odd else 0)
            start = math.floor(r * row)
            fnum, block = rng.randint(600, 1200), rng.randint(2, 5)
            events.setdefault(start, []).extend(
                [port + 1, 0xA4 + p, block << 3 | fnum >> 8, port + 1, 0xA0 + p, fnum & 255, 1, 0x28, 0xF0 | field])
            base += rng.choice([2, 2, 4, 4, 6, 8])
            events.setdefault(math.floor(base * row) - 1, []).extend([1, 0x28, field])
    log = bytearray()
    for frame in range(math.floor(rows * row) + 2):
        log += bytes(events.get(frame, [])) + b"\0"
    return bytes(log)


class LogNotes(e2e.ScratchTest):
    def convert(self, log_name, *options, midi="song.mid"):
        r = logtoevt(["-f", "--midi", midi, *options, log_name, "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return read_midi(self.read(midi))

    def test_a_note_at_each_key_on_of_real_shaped_songs_at_the_chips_pitch(self):
        # seed 8's song plays samples, with the DAC enabled from its start; seed 3's does not
        for kind, seed, plays_samples in (("music", 3, False), ("music", 8, True), ("fm", 3, False)):
            with self.subTest(kind=kind, seed=seed):
                log = e2e.generated_log(kind, 600_000, seed)
                self.write("song.log", log)
                _, tracks = self.convert("song.log")
                expected = log_key_ons(log)
                found = total = 0
                for c, key_ons in expected.items():
                    ons = tracks.get(f"channel {c}", ([], []))[0]
                    for frame, pitch in key_ons:
                        if pitch is None or not 0 <= round(pitch) <= 127:
                            continue  # no frequency, or none that MIDI has
                        total += 1
                        t = (frame - 1) / 60
                        at = [q for x, q, _ in ons if abs(x - t) <= FRAME + 0.001]
                        if at and min(abs(q - pitch) for q in at) <= 0.1:
                            found += 1
                self.assertGreater(total, 300)
                self.assertGreaterEqual(found / total, 0.98)
                # each channel that plays on its own MIDI channel, its bend range set to 2 semitones by RPN 0
                tracks = notes_of(self.read("song.mid"))
                starts = log_note_starts(log)
                playing = [c for c in range(1, 7) if starts[c]]
                self.assertEqual(playing, [1, 2, 3, 4, 5] if plays_samples else [1, 2, 3, 4, 5, 6])
                drums = ["channel 6 samples"] if plays_samples else []
                self.assertEqual(sorted(tracks), [f"channel {c}" for c in playing] + drums)
                # each burst of samples a hit on MIDI channel 10: a snare under 0.1 s, else a bass drum
                bursts = log_sample_bursts(log)
                self.assertEqual(bool(bursts), plays_samples)
                if plays_samples:
                    hits, channels, _, _ = tracks["channel 6 samples"]
                    self.assertEqual(channels, {9})
                    self.assertEqual([(round(start * 60) + 1, round(end * 60) + 1) for start, _, _, end in hits], bursts)
                    # counted in frames: a burst of exactly 6 (0.1 s) is a bass drum wherever it starts
                    self.assertEqual([note for _, note, _, _ in hits], [38 if e - s < 6 else 36 for s, e in bursts])
                for c in playing:
                    notes, channels, bend_range, _ = tracks[f"channel {c}"]
                    self.assertEqual((channels, bend_range), ({c - 1}, 2), c)
                    # and a note starts nowhere else: a held tone that moves less than the bend range bends
                    self.assertEqual([round(t * 60) + 1 for t, _, _, _ in notes], [f for f, _ in starts[c]], c)
                    self.assertLessEqual(max(abs(q - p) for (_, q, _, _), (_, p) in zip(notes, starts[c])), 0.1)
                # the stream is the one the converter writes without --midi, whatever else is asked
                plain = logtoevt(["-", "-"], self.dir, input=log).stdout
                self.assertEqual(self.read("song.evt"), plain)
                for options in (["--keep-end"], ["--loop", "auto"], ["--channels", "1,2,3,4,6"]):
                    r = logtoevt(["-f", "--midi", "other.mid", *options, "song.log", "other.evt"], self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    self.assertEqual(self.read("other.evt"), logtoevt([*options, "-", "-"], self.dir, input=log).stdout)
                    self.assertEqual(self.read("other.mid"), self.read("song.mid"), options)  # the log's notes alike

    def test_samples_of_channel_6_are_hits_on_the_drum_track(self):
        log = bytearray([1, 0x2B, 0x80])
        for length in (2, 30, 3, 40):
            log += (bytes([1, 0x2A, 0x80] * 60) + b"\0") * length + b"\0" * 5
        self.write("drums.log", log)
        _, tracks = self.convert("drums.log")
        ons = tracks["channel 6 samples"][0]
        self.assertEqual(len(ons), 4)
        self.assertEqual([round(t * 60) for t, _, _ in ons], [0, 7, 42, 50])
        midi = mido.MidiFile(self.path("song.mid"))
        self.assertEqual({m.channel for m in midi.tracks[1] if m.type == "note_on"}, {9})  # MIDI channel 10
        # a burst under 0.1 s is a snare, a longer one a bass drum, each hit as long as its burst
        hits = notes_of(self.read("song.mid"))["channel 6 samples"][0]
        self.assertEqual([(round(start * 60), note, round(end * 60)) for start, note, _, end in hits],
                         [(0, 38, 2), (7, 36, 37), (42, 38, 45), (50, 36, 90)])

    def test_a_swell_inside_a_held_note_is_expression(self):
        log = bytearray([1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0xB0, 7])
        for s in (0, 4, 8, 12):
            log += bytes([1, 0x40 + s, 80])
        log += bytes([1, 0x28, 0xF0, 0])
        # a swell to the loudest, then a fade back, the key held all along
        for tl in [*range(76, -1, -4), *range(4, 77, 4)]:
            for s in (0, 4, 8, 12):
                log += bytes([1, 0x40 + s, tl])
            log += b"\0"
        log += bytes([1, 0x28, 0x00, 0])
        self.write("swell.log", log)
        _, tracks = self.convert("swell.log")
        ons, expression = tracks["channel 1"]
        self.assertEqual(len(ons), 1)
        values = [v for _, v in expression]
        peak = values.index(127)
        self.assertGreater(peak, 10)
        self.assertEqual(values[:peak + 1], sorted(values[:peak + 1]))
        self.assertGreater(len(values) - peak, 10)
        self.assertEqual(values[peak:], sorted(values[peak:], reverse=True))
        self.assertEqual(values[-1], round(127 * 10 ** (-3 * (31 - 12) / 40)))  # total level 76: volume 12

    def test_hand_made_notes_as_the_chip_plays_them(self):
        # (log, channel, notes as (start frame, pitch, velocity, end frame), bends as (frame, pitch))
        cases = [
            ("a key-off in the key-on's frame leaves a note one frame long",
             ChipLog().tick(3).pitch(1, 1093, 2).level(1, 19).key(1, True).key(1, False).tick(6), 1,
             [(3, chip_pitch(1093, 2), 64, 4)], []),
            ("a move under the bend range bends, a further one is a new note",
             ChipLog().pitch(2, 600, 4).level(2, 19).key(2, True).tick(10).pitch(2, 620, 4).tick(10)
             .pitch(2, 900, 4).tick(10).key(2, False).tick(), 2,
             [(0, chip_pitch(600, 4), 64, 20), (20, chip_pitch(900, 4), 64, 30)], [(10, chip_pitch(620, 4))]),
            ("a key write that keys more operators of a sounding channel starts no note",
             ChipLog().pitch(3, 800, 4).level(3, 19).write(0, 0x28, 0x12).tick(5).write(0, 0x28, 0xF2).tick(5)
             .key(3, False).tick(), 3, [(0, chip_pitch(800, 4), 64, 10)], []),
            ("the velocity comes from the carriers alone: algorithm 0 carries on operator 4",
             ChipLog().pitch(4, 700, 3).level(4, 0, algorithm=0).write(1, 0x4C, 39).key(4, True).tick(5)
             .key(4, False).tick(), 4, [(0, chip_pitch(700, 3), 27, 5)], []),
            ("a pitch beyond MIDI's notes plays nothing, below or above",
             ChipLog().pitch(5, 1, 0).level(5, 0).key(5, True).tick(5).key(5, False).pitch(5, 2047, 7)
             .key(5, True).tick(5).key(5, False).pitch(5, 700, 4).key(5, True).tick(5).key(5, False).tick(), 5,
             [(10, chip_pitch(700, 4), 127, 15)], []),
        ]
        for what, log, c, notes, bends in cases:
            with self.subTest(what):
                self.write("hand.log", log.bytes)
                r = logtoevt(["-f", "--midi", "hand.mid", "--bpm", "60", "hand.log", "hand.evt"], self.dir)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                midi = self.read("hand.mid")
                tracks = notes_of(midi)
                self.assertEqual(list(tracks), [f"channel {c}"])  # a track for the channel that plays, alone
                found, channels, bend_range, bent = tracks[f"channel {c}"]
                self.assertEqual((channels, bend_range), ({c - 1}, 2))
                self.assertEqual([(round(start * 60), velocity, round(end * 60)) for start, _, velocity, end in found],
                                 [(f, v, g) for f, _, v, g in notes])
                self.assertEqual([round(t * 60) for t, _ in bent], [f for f, _ in bends])
                for (t, pitch), (f, p) in zip([(s, q) for s, q, _, _ in found] + bent,
                                              [(f, p) for f, p, _, _ in notes] + bends):
                    self.assertAlmostEqual(t, f / 60, delta=0.001)  # at the frame's seconds
                    self.assertAlmostEqual(pitch, p, delta=0.1)  # and within 10 cents
                # the other sound generator's bytes stay out: PSG records between them change nothing
                self.write("psg.log", log.with_psg_bytes())
                r = logtoevt(["-f", "--midi", "psg.mid", "--bpm", "60", "psg.log", "psg.evt"], self.dir)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(self.read("psg.mid"), midi)

    def test_the_midi_to_standard_output_and_its_refusals(self):
        self.write("song.log", e2e.generated_log("music", 100_000, 2))
        r = logtoevt(["--midi", "-", "song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.convert("song.log", midi="file.mid")
        self.assertEqual(r.stdout, self.read("file.mid"))
        # the log through a pipe, in pieces cut anywhere: the same notes and stream
        log = self.read("song.log")
        p = subprocess.Popen([e2e.program(), "--midi", "piped.mid", "-", "piped.evt"], cwd=self.dir,
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        for at in range(0, len(log), 4093):
            p.stdin.write(log[at:at + 4093])
            p.stdin.flush()
        p.stdin.close()
        self.assertEqual(p.wait(timeout=60), 0, p.stderr.read())
        p.stderr.close()
        self.assertEqual((self.read("piped.mid"), self.read("piped.evt")), (r.stdout, self.read("song.evt")))
        cases = [
            (["--midi", "-", "song.log", "-"], "--midi -: the events already go to standard output"),
            (["--midi", "x.mid", "--bpm", "19", "song.log"], "--bpm: a tempo of 20 to 999 beats a minute, such as 120: 19"),
            (["--midi", "x.mid", "--bpm", "1000", "song.log"], "--bpm"),
            (["--midi", "x.mid", "--bpm", "+120", "song.log"], "--bpm"),
            (["--bpm", "120", "song.log"], "--bpm: is the tempo of the MIDI file, and no --midi FILE is asked"),
            (["--midi", "x.mid", "-o", ".", "song.log"], "--midi: is for one log"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = logtoevt(["-f", *args], self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr.decode())
        # the rule of every output: not replaced unforced, not the input
        r = logtoevt(["--midi", "file.mid", "song.log", "other.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "logtoevt: file.mid: File exists (use -f or --force to replace it)\n"))
        self.assertFalse(os.path.exists(self.path("other.evt")))
        with open("/dev/full", "wb") as full:
            r = subprocess.run([e2e.program(), "--midi", "-", "song.log", "other.evt"], cwd=self.dir, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "logtoevt: standard output: No space left on device\n"))
        self.assertFalse(os.path.exists(self.path("other.evt")))  # neither file when one fails
        # a conversion that fails (a warning under --strict) replaces neither old file, forced or not
        self.write("old.mid", b"the old notes")
        self.write("old.evt", b"the old stream")
        r = logtoevt(["-f", "--strict", "--midi", "old.mid", "song.log", "old.evt"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("a failure with --strict", r.stderr.decode())
        self.assertEqual((self.read("old.mid"), self.read("old.evt")), (b"the old notes", b"the old stream"))
        # nothing binary to a terminal unless forced: neither file is written
        main, secondary = pty.openpty()
        try:
            r = subprocess.run([e2e.program(), "--midi", "-", "song.log", "other.evt"], cwd=self.dir,
                               stdout=secondary, stderr=subprocess.PIPE, timeout=60)
            os.set_blocking(main, False)
            with self.assertRaises(BlockingIOError):  # nothing came to the terminal
                os.read(main, 1)
        finally:
            os.close(secondary)
            os.close(main)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "logtoevt: standard output: is a terminal, and a MIDI file is binary (use -f or --force "
                             "to write it there)\n"))
        self.assertFalse(os.path.exists(self.path("other.evt")))
        # a MIDI file's own refusal names it, not the stream beside it
        r = logtoevt(["--midi", "nowhere/song.mid", "song.log", "other.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "logtoevt: nowhere/song.mid: its folder does not exist\n"))
        self.assertFalse(os.path.exists(self.path("other.evt")))
        # an input or another output of the run is a wrong usage, as for the report's file, and nothing is
        # written; nor is it standard error, a file here, where the run's lines go: a warning would land in
        # its bytes
        usage = ("Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n       logtoevt [OPTIONS] -o DIR FILE...\n"
                 "Try 'logtoevt --help' for more information.\n")
        self.write("other.evt", b"the old stream")
        cases = [(["--midi", "song.log", "song.log", "new.evt"], "--midi song.log: is also the input song.log"),
                 (["--midi", "/dev/stdin", "-", "new.evt"], "--midi /dev/stdin: is also the input standard input"),
                 (["--midi", "other.evt", "song.log", "other.evt"], "--midi other.evt: is also the output other.evt"),
                 (["--midi", "new.evt", "song.log", "new.evt"], "--midi new.evt: is also the output new.evt"),
                 (["--midi", "/dev/stdout", "song.log", "-"], "--midi /dev/stdout: is also the output standard output"),
                 (["--midi", "-", "song.log", "/dev/stdout"], "--midi -: is also the output /dev/stdout"),
                 (["--midi", "/dev/stderr", "song.log", "new.evt"],
                  "--midi /dev/stderr: is also the output standard error")]
        for args, problem in cases:
            with self.subTest(args=args), open(self.path("song.log"), "rb") as log, \
                    open(self.path("errors"), "wb") as errors:
                r = subprocess.run([e2e.program(), "-f", *args], cwd=self.dir, stdin=log, stdout=subprocess.PIPE,
                                   stderr=errors, timeout=60)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(self.read("errors").decode(), f"logtoevt: {problem}\n{usage}")
                self.assertFalse(os.path.exists(self.path("new.evt")))
                self.assertEqual(self.read("other.evt"), b"the old stream")
                self.assertEqual(self.read("song.log"), e2e.generated_log("music", 100_000, 2))


def dense_log(frames):
    """Six channels that each start a new note at every frame: tracks of
    megabytes, which wait in the temporary folder."""
    log = bytearray()
    for frame in range(frames):
        for c in range(1, 7):
            port, p, field = (c - 1) // 3, (c - 1) % 3, c - 1 if c <= 3 else c
            fnum = 500 + (frame * 37 + c * 101) % 700
            log += bytes([1, 0x28, field, port + 1, 0xA4 + p, 4 << 3 | fnum >> 8, port + 1, 0xA0 + p, fnum & 255,
                          1, 0x28, 0xF0 | field])
        log.append(0)
    return bytes(log)


class TemporaryFolder(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("tmp"))
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.path("tmp")], capture_output=True)
        if r.returncode != 0:
            self.skipTest("a small disk (tmpfs) cannot be mounted here: " + r.stderr.decode().strip())
        with open(self.path("tmp/filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(bytes(4096))
            except OSError:
                pass

    def tearDown(self):
        subprocess.run(["umount", "-l", self.path("tmp")])
        super().tearDown()

    def test_a_full_temporary_folder_fails_the_midi_and_names_it(self):
        self.write("song.log", dense_log(30000))
        full = dict(os.environ, TMPDIR=self.path("tmp"))
        r = logtoevt(["--midi", "song.mid", "song.log", "song.evt"], self.dir, env=full)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "logtoevt: song.mid: No space left on device (its tracks wait in the "
                                            f"temporary folder {self.path('tmp')})\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["song.log", "tmp"])  # neither file
        # with room, the same run writes both; the stream's MIDI alike
        r = logtoevt(["--midi", "song.mid", "song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertGreater(os.path.getsize(self.path("song.mid")), 2 << 20)
        self.assertGreater(len(mido.MidiFile(self.path("song.mid")).tracks[1]), 60000)
        r = evtdump(["--midi", "stream.mid", "song.evt"], self.dir, env=full)
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"evtdump: stream.mid: No space left on device (the MIDI file's tracks wait in the temporary "
                      f"folder {self.path('tmp')})", r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("stream.mid")))


class Unprivileged(e2e.ScratchTest):
    def test_a_folder_that_takes_no_file_fails_the_midi_and_the_stream_stays_unwritten(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv: a folder that another user may not write")
        # everything the unprivileged run needs, in a folder it may read
        nobody, program = self.unprivileged()
        self.write("song.log", e2e.generated_log("music", 50_000, 1))
        os.chmod(self.path("song.log"), 0o644)
        os.mkdir(self.path("ro"), 0o755)
        r = subprocess.run([*nobody, program, "--midi", "ro/song.mid", "song.log", "song.evt"], cwd=self.dir,
                           capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "logtoevt: ro/song.mid: Permission denied\n"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["logtoevt", "ro", "song.log"])
        self.assertEqual(os.listdir(self.path("ro")), [])


class Interrupted(e2e.ScratchTest):
    def test_a_signal_ends_a_midi_file_that_a_stalled_pipe_waits_for(self):
        self.write("song.log", dense_log(20000))
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                self.write("song.evt", b"the old stream")
                # the MIDI file to a reader that takes nothing: the pipe fills
                p = subprocess.Popen([e2e.program(), "-f", "--midi", "-", "song.log", "song.evt"], cwd=self.dir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                e2e.wait_until(lambda: e2e.sits_in(p.pid, "write", "poll"), "waited on the full pipe", p)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=30), 128 + sig)
                p.stdout.close()
                self.assertEqual(p.stderr.read(), b"")
                p.stderr.close()
                self.assertEqual(self.read("song.evt"), b"the old stream")
                self.assertEqual(sorted(os.listdir(self.dir)), ["song.evt", "song.log"])


class ReaderGone(e2e.ScratchTest):
    def test_a_reader_that_goes_away_ends_the_run_quietly_and_neither_file_is_written(self):
        self.write("song.log", dense_log(5000))  # a MIDI file of 350 KB, more than a pipe holds
        p = subprocess.Popen([e2e.program(), "--midi", "-", "song.log", "song.evt"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(p.stdout.read(4), b"MThd")
        p.stdout.close()  # as `| head -c 4` does
        self.assertEqual(p.wait(timeout=60), 141)
        self.assertEqual(p.stderr.read(), b"")
        p.stderr.close()
        self.assertEqual(sorted(os.listdir(self.dir)), ["song.log"])


class CopiedInPlace(e2e.ScratchTest):
    mounted = False

    def tearDown(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path("d")])
        super().tearDown()

    def test_a_midi_file_without_room_keeps_the_old_stream_too(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv: a folder that another user may not write")
        nobody, program = self.unprivileged()
        self.write("song.log", e2e.generated_log("music", 200_000, 1))
        os.chmod(self.path("song.log"), 0o644)
        os.mkdir(self.path("tmp"), 0o777)
        os.chmod(self.path("tmp"), 0o777)
        # a small disk whose folder takes no new file from the user, who may
        # write the two old files: both are copied into in place
        os.mkdir(self.path("d"))
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", self.path("d")],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("a small disk (tmpfs) cannot be mounted here: " + r.stderr.decode().strip())
        self.mounted = True
        old_stream, old_midi = b" " * 4000, b"MThd"  # the new stream fits in the old's room, the MIDI file not
        for name, old in (("d/song.evt", old_stream), ("d/song.mid", old_midi)):
            self.write(name, old)
            os.chown(self.path(name), 65534, 65534)
        with open(self.path("d/filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(bytes(4096))
            except OSError:
                pass
        run = [*nobody, "env", "TMPDIR=" + self.path("tmp"), program, "-f", "--midi", "d/song.mid", "song.log",
               "d/song.evt"]
        r = subprocess.run(run, cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, "logtoevt: d/song.mid: No space left on device\n"))
        # a failed run leaves both old files as they were
        self.assertEqual((self.read("d/song.evt"), self.read("d/song.mid")), (old_stream, old_midi))
        self.assertEqual(os.listdir(self.path("tmp")), [])
        os.remove(self.path("d/filler"))
        r = subprocess.run(run, cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(self.read("d/song.evt"), logtoevt(["-", "-"], self.dir, input=self.read("song.log")).stdout)
        self.assertGreater(len(mido.MidiFile(self.path("d/song.mid")).tracks), 1)


class Tempo(e2e.ScratchTest):
    def test_bpm_120_on_both_programs_moves_no_note(self):
        log = e2e.generated_log("music", 300_000, 4)
        self.write("song.log", log)
        r = logtoevt(["--midi", "own.mid", "--bpm", "120.5", "--stats-json", "given.jsonl", "song.log", "given.evt"],
                     self.dir)
        self.assertEqual(r.returncode, 0)
        r = logtoevt(["--stats-json", "plain.jsonl", "song.log", "plain.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        # the report gives the tempo written, and without a MIDI file no tempo at all
        self.assertEqual(json.loads(self.read("given.jsonl"))["tempo_bpm"], 120.5)
        self.assertNotIn("tempo_bpm", json.loads(self.read("plain.jsonl")))
        r = logtoevt(["-f", "--midi", "own.mid", "--bpm", "120", "song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        r = logtoevt(["--midi", "own60.mid", "--bpm", "60", "song.log", "song60.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        r = evtdump(["--midi", "stream.mid", "--bpm", "120", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        r = evtdump(["--midi", "stream60.mid", "--bpm", "60", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        for fast, slow in (("own.mid", "own60.mid"), ("stream.mid", "stream60.mid")):
            tempo, tracks = read_midi(self.read(fast))
            self.assertEqual(tempo, 500000)
            # every note where its frame sounds, (f - 1) / 60 s, within 1 ms
            starts = [t for ons, _ in tracks.values() for t, _, _ in ons]
            self.assertGreater(len(starts), 200)
            self.assertLessEqual(max(abs(t * 60 - round(t * 60)) for t in starts), 0.06)
            _, at60 = read_midi(self.read(slow))
            self.assertEqual(sorted(tracks), sorted(at60))
            for name in tracks:
                times = [t for t, _, _ in tracks[name][0]]
                self.assertEqual(len(times), len(at60[name][0]))
                self.assertLessEqual(max(abs(a - b[0]) for a, b in zip(times, at60[name][0])), 0.001)
        # a tempo out of range or not a number is a wrong usage of either program that names the option
        for value in ("19", "999.5", "1000", "0", "-120", "x", "", "1e2", "0x78", " 120", "120bpm"):
            for run, program, log in ((logtoevt, "logtoevt", "song.log"), (evtdump, "evtdump", "song.evt")):
                with self.subTest(program=program, value=value):
                    r = run(["--midi", "x.mid", "--bpm", value, log], self.dir)
                    self.assertEqual(r.returncode, 2)
                    self.assertIn(f"{program}: --bpm: a tempo of 20 to 999 beats a minute, such as 120: {value}\n",
                                  r.stderr.decode())
                    self.assertFalse(os.path.exists(self.path("x.mid")))

    def test_the_estimate_puts_the_onsets_of_a_grid_of_three_and_a_half_frames_on_its_sixteenths(self):
        # and the rows of drivers that alternate 6 and 7 frames, every other one filled as often: a beat
        # of whole frames holds half of them; or that step 6
        for row, rows, odd in ((3.5, 3000, 1 / 12), (6.5, 1600, 1 / 2), (6, 1600, 1 / 2)):
            with self.subTest(row=row):
                log = grid_log(row, rows, 1, odd)
                self.write("grid.log", log)
                r = logtoevt(["-f", "--midi", "grid.mid", "--stats-json", "report.jsonl", "grid.log", "grid.evt"],
                             self.dir)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                tempo, tracks = read_midi(self.read("grid.mid"))
                bpm = 60e6 / tempo
                self.assertTrue(60 <= bpm <= 200)
                onsets = [t for ons, _ in tracks.values() for t, _, _ in ons]
                self.assertGreater(len(onsets), 500)
                self.assertGreaterEqual(share_on_sixteenths(onsets, bpm), 0.9)
                self.assertAlmostEqual(json.loads(self.read("report.jsonl"))["tempo_bpm"], bpm, delta=0.01)
                # the stream's MIDI estimates from the stream's key-ons, the same grid
                r = evtdump(["-f", "--midi", "stream.mid", "grid.evt"], self.dir)
                self.assertEqual(r.returncode, 0)
                own_tempo = tempo
                tempo, tracks = read_midi(self.read("stream.mid"))
                self.assertEqual(tempo, own_tempo)  # the two files' bars line up
                onsets = [t for ons, _ in tracks.values() for t, _, _ in ons]
                self.assertGreaterEqual(share_on_sixteenths(onsets, 60e6 / tempo), 0.9)

    def test_a_volume_change_under_a_held_key_is_expression_in_the_streams_midi(self):
        # a swell to the loudest, then a fade to volume 12
        stream = [32] + tone(1, 412) + volume(1, 20) + key(1, True) + wait(1)
        for v in [*range(21, 32), *range(30, 11, -1)]:
            stream += volume(1, v) + wait(1)
        stream += key(1, False) + wait(1)
        self.write("s.evt", stream)
        r = evtdump(["--midi", "s.mid", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        _, tracks = read_midi(self.read("s.mid"))
        values = [v for _, v in tracks["voice 1"][1]]
        self.assertEqual(len(values), 11 + 19)
        self.assertEqual(values[:11], sorted(values[:11]))
        self.assertEqual(values[10], 127)
        self.assertEqual(values[10:], sorted(values[10:], reverse=True))
        self.assertEqual(values[-1], round(127 * 10 ** (-3 * (31 - 12) / 40)))

    def test_a_strict_reader_takes_the_slow_rate_and_the_long_idle(self):
        self.write("s.evt", [32] + tone(1, 300) + key(1, True) + wait(60) + key(1, False) + wait(2))
        r = evtdump(["--midi", "slow.mid", "--ticks-per-second", "0.001", "--bpm", "999", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertLessEqual(longest_deltas(self.read("slow.mid")), 4)
        midi = mido.MidiFile(self.path("slow.mid"))
        self.assertAlmostEqual(midi.length, 63 / 0.001, delta=1)  # to the end of the last frame
        # three billion idle ticks in a log of 3 MB: a loop's end kept
        log = bytes([1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0]) + b"\0" * 3_000_000
        self.write("idle.log", log)
        r = logtoevt(["--midi", "idle.mid", "--bpm", "999", "--keep-end", "idle.log", "idle.evt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertLessEqual(longest_deltas(self.read("idle.mid")), 4)
        r = evtdump(["--midi", "idle-stream.mid", "--ticks-per-second", "0.01", "--bpm", "999", "idle.evt"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertLessEqual(longest_deltas(self.read("idle-stream.mid")), 4)


if __name__ == "__main__":
    e2e.main()
