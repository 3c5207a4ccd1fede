"""A seeded generator of music-like YM2612 register logs.

A song of a given length at 60 frame ticks per second, in a minor key over
a four-chord loop: a lead with vibrato and phrase dynamics on channel 1, a
bass on channel 2, a fast arpeggio on channel 3, two swelling pads on
channels 4 and 5, a percussive voice on channel 6 (which the converter
drops) and a few PSG bytes. The same seed gives the same bytes.

    python3 tests/loggen.py --seconds 180 --seed 7 > song.log

Used as a module, generate() also tells which key events the log calls
for at which frame tick, so that tests can check the converter's framing
against the log that produced it.
"""

import argparse
import math
import random
import sys

TICKS_PER_SECOND = 60
CLOCK_BY_144 = 7670454 / 144  # the chip's sample rate
KEY_REGISTER = 0x28
SLOTS = (0, 4, 8, 12)

# Minor scale steps and a four-chord loop (i, VI, III, VII) as scale degrees.
MINOR = (0, 2, 3, 5, 7, 8, 10)
PROGRESSION = (0, 5, 2, 6)

# Instruments: algorithm, feedback, then per slot (multiple, tl, ar, d1r, d2r, sl, rr).
LEAD = (4, 5, [(1, 30, 31, 8, 2, 3, 6), (1, 4, 31, 10, 3, 4, 7), (2, 35, 31, 6, 2, 2, 6), (1, 6, 28, 9, 3, 3, 8)])
BASS = (0, 6, [(0, 24, 31, 12, 4, 5, 8), (1, 28, 31, 10, 4, 4, 8), (0, 30, 31, 12, 5, 6, 8), (1, 2, 31, 14, 6, 8, 9)])
ARP = (7, 0, [(2, 10, 31, 14, 8, 9, 12), (1, 12, 31, 14, 8, 9, 12), (4, 14, 31, 15, 9, 9, 12), (1, 10, 31, 14, 8, 9, 12)])
PAD = (5, 3, [(1, 20, 14, 4, 1, 2, 4), (2, 12, 12, 3, 1, 2, 4), (1, 14, 12, 3, 1, 2, 4), (1, 12, 13, 3, 1, 2, 4)])
DRUM = (4, 7, [(0, 10, 31, 20, 20, 15, 15), (0, 0, 31, 22, 20, 15, 15), (0, 10, 31, 20, 20, 15, 15), (0, 0, 31, 22, 20, 15, 15)])


def note_registers(midi):
    """F-number and block of a note, the block chosen so that the F-number keeps its precision."""
    freq = 440.0 * 2 ** ((midi - 69) / 12)
    for block in range(8):
        fnum = round(freq * 2 ** (21 - block) / CLOCK_BY_144)
        if fnum < 1300 or block == 7:
            return min(fnum, 2047), block
    raise AssertionError("unreachable")


class LogWriter:
    """Records of a register log, with the key events they call for."""

    def __init__(self):
        self.data = bytearray()
        self.ticks = 0
        self.key_on = [0] * 7
        self.key_written = [0] * 7
        self.key_events = []  # (frame tick, channel, 1 on / 0 off)
        self.tick_ends = []  # log length up to and including each frame tick

    def write(self, port, register, value):
        self.data += bytes((1 + port, register & 0xFF, value & 0xFF))

    def channel_reg(self, ch, base, value):
        self.write(0 if ch <= 3 else 1, base + (ch - 1) % 3, value)

    def slot_reg(self, ch, base, slot, value):
        self.write(0 if ch <= 3 else 1, base + slot + (ch - 1) % 3, value)

    def key(self, ch, on):
        """A write of the key register; a key-on always asks for a key-on event at the next tick."""
        field = ch - 1 if ch <= 3 else ch
        self.write(0, KEY_REGISTER, (0xF0 if on else 0) | field)
        self.key_on[ch] = 1 if on else 0
        if on:
            self.key_written[ch] = 0

    def psg(self, value):
        self.data += bytes((3, value & 0xFF))

    def tick(self):
        self.ticks += 1
        self.data.append(0)
        self.tick_ends.append(len(self.data))
        for ch in range(1, 6):
            if self.key_on[ch] != self.key_written[ch]:
                self.key_events.append((self.ticks, ch, self.key_on[ch]))
                self.key_written[ch] = self.key_on[ch]

    def instrument(self, ch, patch, loudness=0):
        algorithm, feedback, slots = patch
        self.channel_reg(ch, 0xB0, feedback << 3 | algorithm)
        self.channel_reg(ch, 0xB4, 0xC0)
        for slot, (mul, tl, ar, d1r, d2r, sl, rr) in zip(SLOTS, slots):
            self.slot_reg(ch, 0x30, slot, mul)
            self.slot_reg(ch, 0x40, slot, min(127, tl + loudness))
            self.slot_reg(ch, 0x50, slot, ar)
            self.slot_reg(ch, 0x60, slot, d1r)
            self.slot_reg(ch, 0x70, slot, d2r)
            self.slot_reg(ch, 0x80, slot, sl << 4 | rr)

    def carrier_level(self, ch, patch, loudness):
        """Sets the total level of the carriers only: louder or quieter without a new timbre."""
        algorithm, _, slots = patch
        carriers = {0: (12,), 1: (12,), 2: (12,), 3: (12,), 4: (4, 12), 5: (4, 8, 12), 6: (4, 8, 12),
                    7: (0, 4, 8, 12)}[algorithm]
        for slot, values in zip(SLOTS, slots):
            if slot in carriers:
                self.slot_reg(ch, 0x40, slot, min(127, values[1] + loudness))

    def pitch(self, ch, fnum, block):
        self.channel_reg(ch, 0xA4, block << 3 | fnum >> 8)
        self.channel_reg(ch, 0xA0, fnum)


class Song:
    """The parts of the song, one step (a sixteenth note) at a time."""

    STEP_TICKS = 8

    def __init__(self, rng, key_root):
        self.rng = rng
        self.root = key_root
        self.lead_note = 0  # scale position relative to the root
        self.lead_left = 0
        self.lead_rest = False

    def scale_note(self, position, octave):
        return self.root + 12 * (octave + position // 7) + MINOR[position % 7]

    def chord(self, step):
        degree = PROGRESSION[(step // 32) % len(PROGRESSION)]
        return [degree, degree + 2, degree + 4]

    def next_lead(self):
        """A random walk over the scale with notes of one to four steps and a few rests."""
        self.lead_left -= 1
        if self.lead_left > 0:
            return None
        self.lead_left = self.rng.choice((1, 2, 2, 3, 4, 4))
        self.lead_rest = self.rng.random() < 0.12
        self.lead_note = max(-3, min(12, self.lead_note + self.rng.choice((-2, -1, -1, 1, 1, 2, 3, -3))))
        return self.lead_note


class GeneratedLog:
    """A log and what it holds: the bytes, the number of frame ticks, the key events that they call for
    as (frame tick, channel, 1 on or 0 off) with frame ticks counted from 1, and the log length up to
    the end of each frame tick."""

    def __init__(self, writer):
        self.data = bytes(writer.data)
        self.ticks = writer.ticks
        self.key_events = writer.key_events
        self.tick_ends = writer.tick_ends


def generate(seed, seconds):
    """A song of the given length."""
    rng = random.Random(seed)
    out = LogWriter()
    song = Song(rng, key_root=57 + rng.randrange(5))
    for ch, patch in ((1, LEAD), (2, BASS), (3, ARP), (4, PAD), (5, PAD), (6, DRUM)):
        out.instrument(ch, patch, loudness=10 if ch >= 4 else 0)
    out.tick()
    total_steps = seconds * TICKS_PER_SECOND // Song.STEP_TICKS
    lead = None  # (fnum, block, ticks since key-on)
    for step in range(total_steps):
        phrase = (step // 16) % 4
        chord = song.chord(step)
        # lead: a new note, or a rest; phrase dynamics on its carriers
        position = song.next_lead()
        if position is not None:
            out.key(1, False)
            if not song.lead_rest:
                fnum, block = note_registers(song.scale_note(position, 1))
                out.carrier_level(1, LEAD, (0, 14, 28, 6)[phrase])
                out.pitch(1, fnum, block)
                out.key(1, True)
                lead = (fnum, block, 0)
            else:
                lead = None
        # bass: eighth notes on the chord root, an octave up on the offbeat
        if step % 2 == 0:
            fnum, block = note_registers(song.scale_note(chord[0], -2 + (step // 2) % 2))
            out.key(2, False)
            out.pitch(2, fnum, block)
            out.key(2, True)
        # pads: a new chord every bar, swelling in over the bar
        if step % 32 == 0:
            for ch, tone in ((4, chord[1]), (5, chord[2])):
                fnum, block = note_registers(song.scale_note(tone, 0))
                out.key(ch, False)
                out.pitch(ch, fnum, block)
                out.key(ch, True)
        # percussion on channel 6 on the beat, never part of the stream
        if step % 4 == 0:
            out.key(6, False)
            out.pitch(6, 600 + rng.randrange(200), 2)
            out.key(6, True)
        for t in range(Song.STEP_TICKS):
            tick_in_bar = (step % 32) * Song.STEP_TICKS + t
            # arpeggio: the chord's tones, two frame ticks each, during the second half of each bar
            if step % 32 >= 16 and t % 2 == 0:
                tone = chord[(tick_in_bar // 2) % 3]
                fnum, block = note_registers(song.scale_note(tone, 1 + (tick_in_bar // 6) % 2))
                out.pitch(3, fnum, block)
                if tick_in_bar == 16 * Song.STEP_TICKS:
                    out.key(3, True)
            if step % 32 == 31 and t == Song.STEP_TICKS - 1:
                out.key(3, False)
            if t % 4 == 0:
                swell = max(0, 24 - tick_in_bar // 8)
                out.carrier_level(4, PAD, 6 + swell)
                out.carrier_level(5, PAD, 8 + swell)
            # vibrato on held lead notes, after a short onset
            if lead is not None:
                fnum, block, age = lead
                if age > 12:
                    depth = fnum * 0.012 * math.sin((age - 12) * 2 * math.pi / 10)
                    out.pitch(1, int(round(fnum + depth)), block)
                lead = (fnum, block, age + 1)
            if rng.random() < 0.02:
                out.psg(rng.randrange(256))
            out.tick()
    for ch in range(1, 7):
        out.key(ch, False)
    out.tick()
    return GeneratedLog(out)


def main():
    parser = argparse.ArgumentParser(description="Writes a music-like register log to standard output.")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    sys.stdout.buffer.write(generate(args.seed, args.seconds).data)


if __name__ == "__main__":
    main()
