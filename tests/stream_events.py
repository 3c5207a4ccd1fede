"""Event-stream bytes written by hand, for the tests of the programs that read streams: the events of
voice v (1..5) and the delay events between frames."""


def tone(v, period):
    return [124 + 4 * v + (period >> 8), period & 255]


def volume(v, value):
    return [v - 1, value]


def envelope(v, attack=16, decay1=0, decay2=0, sustain=32, release=248):
    return [v + 4, attack, v + 9, decay1, v + 14, decay2, v + 19, sustain, v + 24, release]


def key(v, on):
    return [62 + 2 * v + (1 if on else 0)]


def wait(frames):
    """Delay events that move the frame clock on by `frames`."""
    out = []
    while frames > 31:
        out.append(63)
        frames -= 31
    if frames > 0:
        out.append(31 + frames)
    return out
