"""A playback driver as a test sees one: it reads an event stream as a tape, frame by frame, and holds for each
voice the value byte of the last event of each kind (the whole period for tone events) and its key state. Given
a loop offset, it goes on reading there whenever it reaches the end of the tape, keeping all it holds."""

FIELDS = ("volume", "attack", "decay1", "decay2", "sustain", "release", "period", "key")


def _event_length(command):
    return 2 if command < 30 or 128 <= command <= 147 else 1


class Driver:
    def __init__(self, stream, loop_offset=None):
        self.stream = bytes(stream)
        self.loop_offset = loop_offset
        self.pos = 0
        self.idle_left = 0
        self.changed_next = False
        self.held = [[0] * len(FIELDS) for _ in range(6)]  # voices 1..5
        self.jumps = 0

    def _at_end(self):
        """At the end of the tape: round to the loop offset, or stay at the end for good."""
        if self.pos < len(self.stream) or self.loop_offset is None:
            return self.pos >= len(self.stream)
        self.pos = self.loop_offset
        self.jumps += 1
        return False

    def _play_events(self):
        """The events up to the next delay event; returns the voices keyed on."""
        keyed = set()
        while not self._at_end():
            b = self.stream[self.pos]
            if 32 <= b <= 63:
                break
            if b < 30:
                self.held[b % 5 + 1][b // 5] = self.stream[self.pos + 1]
            elif 128 <= b <= 147:
                self.held[(b - 128) // 4 + 1][6] = (b - 128) % 4 << 8 | self.stream[self.pos + 1]
            elif 64 <= b <= 73:
                voice, on = (b - 62) // 2, b & 1
                self.held[voice][7] = on
                if on:
                    keyed.add(voice)
            else:
                raise AssertionError(f"byte {b} at offset {self.pos} is no event")
            self.pos += _event_length(b)
        return keyed

    def frame(self):
        """Plays one frame tick; returns what the voices hold after it and the voices keyed on in it."""
        if self.idle_left == 0 and not self.changed_next and not self._at_end():
            delay = self.stream[self.pos]
            self.pos += 1
            self.changed_next = delay != 63
            self.idle_left = delay - 32 if self.changed_next else 31
        keyed = set()
        if self.idle_left > 0:
            self.idle_left -= 1
        elif self.changed_next:
            self.changed_next = False
            keyed = self._play_events()
        return tuple(tuple(v) for v in self.held[1:]), frozenset(keyed)


def play(stream, frames, loop_offset=None):
    """What the voices hold and which are keyed on, for each of `frames` frame ticks."""
    driver = Driver(stream, loop_offset)
    return [driver.frame() for _ in range(frames)]
