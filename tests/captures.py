"""Register logs shaped like captures of game music: five voices with their instruments, notes keyed on and
off, volumes that move; an intro and then a passage that a capture holds several times over, cut on a frame
tick. Each passage begins by writing its instruments, as a game's driver does when a song (re)starts."""

import random

# (port, channel within the port, key field) of the chip's channels 1 to 5
CHANNELS = [(1, 0, 0), (1, 1, 1), (1, 2, 2), (2, 0, 4), (2, 1, 5)]
SLOTS = (0, 4, 8, 12)
TICK = [0]


def write(port, register, data):
    return [port, register, data & 0xFF]


def instrument(voice, rng):
    """Algorithm, levels and envelope of one voice's channel."""
    port, p, _ = CHANNELS[voice]
    out = write(port, 0xB0 + p, rng.randrange(8))
    for s in SLOTS:
        out += write(port, 0x40 + s + p, rng.randrange(0, 40))
        out += write(port, 0x50 + s + p, rng.randrange(8, 32))
        out += write(port, 0x60 + s + p, rng.randrange(0, 32))
        out += write(port, 0x70 + s + p, rng.randrange(0, 16))
        out += write(port, 0x80 + s + p, rng.randrange(256))
    return out


def note(voice, block, fnum):
    port, p, _ = CHANNELS[voice]
    return write(port, 0xA4 + p, block << 3 | fnum >> 8) + write(port, 0xA0 + p, fnum)


def key(voice, on):
    return write(1, 0x28, (0xF0 if on else 0) | CHANNELS[voice][2])


def passage(seed, frames, voices=5):
    """The records of each frame tick of a passage, the instruments written in its first frame and every voice
    keyed off there."""
    rng = random.Random(seed)
    per_frame = [[] for _ in range(frames)]
    if not frames:
        return per_frame
    for v in range(voices):
        per_frame[0] += key(v, False) + instrument(v, rng)
        f = 0
        while f < frames - 1:
            length = rng.choice((4, 6, 8, 12, 16))
            per_frame[f] += note(v, rng.randrange(1, 4), rng.randrange(500, 1100)) + key(v, True)
            if rng.random() < 0.3:
                port, p, _ = CHANNELS[v]
                per_frame[min(f + 2, frames - 1)] += write(port, 0x4C + p, rng.randrange(0, 40))
            off = min(f + length - 1, frames - 1)
            per_frame[off] += key(v, False)
            f += length + rng.choice((0, 0, 1, 2))
    return per_frame


def log_of(frames):
    """The log of a list of frames: each frame's records, then its frame tick."""
    out = []
    for records in frames:
        out += records + TICK
    return bytes(out)


def capture(intro_frames, passage_frames, passes, cut_frames=0, seed=1):
    """An intro and then one passage `passes` times over, less `cut_frames` frames at the end."""
    intro = passage(seed * 7919, intro_frames)
    looped = passage(seed, passage_frames)
    frames = intro + looped * passes
    return log_of(frames[:len(frames) - cut_frames])
