"""A seeded register log that sounds like a small song: five voices with
notes, slides, fades and patch changes, a sixth voice and a PSG line that
never reach the event stream, sample bytes on the DAC register, and the odd
unassigned byte. The same seed always gives the same bytes, on every Python.

    python3 tests/music_log.py OUT.log [SEED]
"""

import sys

FRAMES = 3000
SEED = 0x5EED2612


class Random:
    """xorshift32: a generator of our own, so the log never depends on the
    Python version's random module."""

    def __init__(self, seed):
        self.state = (seed & 0xFFFFFFFF) or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def chance(self, percent):
        return self.below(100) < percent

    def pick(self, items):
        return items[self.below(len(items))]


# Channel c (1..6): its port and its position p within the port.
def port_of(c):
    return 0 if c <= 3 else 1


def pos_of(c):
    return (c - 1) % 3


# Key register channel fields that name channel c; 3 and 4 both name channel 4.
KEY_FIELDS = {1: [0], 2: [1], 3: [2], 4: [3, 4], 5: [5], 6: [6]}
# Operator slots that carry the sound in each algorithm.
CARRIERS = {0: [12], 1: [12], 2: [12], 3: [12], 4: [4, 12], 5: [4, 8, 12], 6: [4, 8, 12], 7: [0, 4, 8, 12]}
# F-numbers of a scale within one block.
SCALE = [617, 653, 692, 733, 777, 823, 872, 924, 979, 1037, 1099, 1164]


class Song:
    def __init__(self, seed):
        self.rnd = Random(seed)
        self.out = bytearray()
        self.fnum = {c: 0 for c in range(1, 7)}
        self.block = {c: 0 for c in range(1, 7)}
        self.algorithm = {c: 0 for c in range(1, 7)}
        self.tl = {c: {s: 0 for s in (0, 4, 8, 12)} for c in range(1, 7)}
        self.slide = {c: 0 for c in range(1, 7)}  # F-number step per frame
        self.fade = {c: 0 for c in range(1, 7)}  # total level step per frame

    # Records of the log.
    def write(self, port, reg, value):
        self.out += bytes([1 + port, reg & 0xFF, value & 0xFF])

    def channel_write(self, c, base, value):
        self.write(port_of(c), base + pos_of(c), value)

    def operator_write(self, c, base, slot, value):
        self.write(port_of(c), base + slot + pos_of(c), value)

    def tick(self):
        self.out.append(0)

    # Musical actions.
    def set_pitch(self, c):
        self.channel_write(c, 0xA4, (self.block[c] << 3) | (self.fnum[c] >> 8) | (self.rnd.below(4) << 6))
        self.channel_write(c, 0xA0, self.fnum[c] & 0xFF)

    def key(self, c, on):
        r = self.rnd
        bits = r.pick([0xF0, 0x10, 0x80, 0x30, 0xC0]) if on else 0
        self.write(0, 0x28, bits | r.pick(KEY_FIELDS[c]) | (r.below(2) << 3))

    def patch(self, c):
        r = self.rnd
        alg = r.below(8)
        self.algorithm[c] = alg
        self.channel_write(c, 0xB0, (r.below(8) << 3) | alg)
        for s in (0, 4, 8, 12):
            carrier = s in CARRIERS[alg]
            tl = r.below(24) if carrier else r.below(128)
            self.tl[c][s] = tl
            self.operator_write(c, 0x40, s, tl | (0x80 if r.chance(10) else 0))
            self.operator_write(c, 0x50, s, (r.below(4) << 6) | r.below(32))
            self.operator_write(c, 0x60, s, (r.below(2) << 7) | r.below(32))
            if s == 12 and r.chance(30):
                d2r = r.pick([45, 46, 63, 0x80 | r.below(32), 0xE5, 255])  # above 44 after averaging too
            else:
                d2r = (r.below(8) << 5) | r.below(32)
            self.operator_write(c, 0x70, s, d2r)
            self.operator_write(c, 0x80, s, r.below(256))

    def note(self, c):
        r = self.rnd
        self.key(c, False)
        self.block[c] = r.pick([0, 1, 2, 3, 3, 4, 4, 4, 5, 5, 6, 7]) if r.chance(20) else r.pick([3, 4, 5])
        self.fnum[c] = r.pick(SCALE) if r.chance(85) else r.below(2048)
        self.set_pitch(c)
        self.slide[c] = r.pick([-3, -2, -1, 1, 2, 3]) if r.chance(25) else 0
        self.fade[c] = r.pick([1, 2, 3]) if r.chance(25) else 0
        self.key(c, True)
        if r.chance(10):  # the same key-on again before the tick
            self.key(c, True)

    def glide_and_fade(self, c):
        if self.slide[c]:
            self.fnum[c] = max(0, min(2047, self.fnum[c] + self.slide[c]))
            self.set_pitch(c)
        if self.fade[c]:
            for s in CARRIERS[self.algorithm[c]]:
                self.tl[c][s] = min(127, self.tl[c][s] + self.fade[c])
                self.operator_write(c, 0x40, s, self.tl[c][s])

    def noise(self):
        """Records that must not change what the five voices say."""
        r = self.rnd
        for _ in range(r.below(4)):
            self.write(0, 0x2A, r.below(256))  # DAC samples
        if r.chance(15):
            self.out += bytes([3, r.pick([0, 0x28, 40, 1, 2, 3, r.below(256)])])  # PSG
        if r.chance(5):
            self.out.append(r.pick([4, 5, 39, 41, 0x80, 0xFF, r.below(252) + 4]))  # unassigned kinds
        if r.chance(3):
            self.out.append(40)  # unassigned kind 40 re-applies the key register
        if r.chance(3):
            self.write(1, 0x28, r.below(256))  # port-1 0x28 re-applies port 0's
        if r.chance(3):
            self.write(0, 0x28, 0xF7 if r.chance(50) else 0x07)  # channel field 7: nothing
        if r.chance(4):
            self.write(r.below(2), r.pick([0x22, 0x27, 0x2B, 0xA8, 0xAC, 0xB4, 0xB5, 0x30, 0x90, 0x9E]),
                       r.below(256))
        if r.chance(8):  # channel 6 plays along unheard
            self.operator_write(6, 0x40, r.pick([0, 4, 8, 12]), r.below(128))
            self.fnum[6] = r.below(2048)
            self.block[6] = r.below(8)
            self.set_pitch(6)
            self.key(6, r.chance(50))

    def frame(self, n):
        r = self.rnd
        if n == 1200:  # a rest: slides, fades and high second decays stop
            for c in range(1, 6):
                self.slide[c] = self.fade[c] = 0
                self.operator_write(c, 0x70, 12, r.below(32))
        if 1200 <= n < 1300:  # only sounds that nobody hears
            if r.chance(30):
                self.out.append(0x2A)  # unassigned, not a register
            self.tick()
            return
        for c in range(1, 6):
            if r.chance(1):
                self.patch(c)
            if r.chance(3):
                self.note(c)
            elif r.chance(2):
                self.key(c, False)
            self.glide_and_fade(c)
        self.noise()
        self.tick()

    def song(self, frames):
        for c in range(1, 6):
            self.patch(c)
            self.note(c)
        for n in range(frames):
            self.frame(n)
        self.write(0, 0xA0, 0x12)  # after the last tick: never heard
        self.out += bytes([1, 0x28])  # cut short by the end of the log
        return bytes(self.out)


def music_log(seed=SEED, frames=FRAMES):
    return Song(seed).song(frames)


if __name__ == "__main__":
    seed = int(sys.argv[2], 0) if len(sys.argv) > 2 else SEED
    with open(sys.argv[1], "wb") as f:
        f.write(music_log(seed))
