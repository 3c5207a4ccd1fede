"""Records written by hand, for the few frames that show one behaviour: a register write, a voice's note and its
key, and the log of a list of frames. Generated captures come from the log generator (e2e.generated_capture)."""

# (port, channel within the port, key field) of the chip's channels 1 to 5
CHANNELS = [(1, 0, 0), (1, 1, 1), (1, 2, 2), (2, 0, 4), (2, 1, 5)]
TICK = [0]


def write(port, register, data):
    return [port, register, data & 0xFF]


def note(voice, block, fnum):
    port, p, _ = CHANNELS[voice]
    return write(port, 0xA4 + p, block << 3 | fnum >> 8) + write(port, 0xA0 + p, fnum)


def key(voice, on):
    return write(1, 0x28, (0xF0 if on else 0) | CHANNELS[voice][2])


def log_of(frames):
    """The log of a list of frames: each frame's records, then its frame tick."""
    out = []
    for records in frames:
        out += records + TICK
    return bytes(out)
