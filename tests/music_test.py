"""A song-like register log of 3383 frame ticks, a song without samples and
the start of a sample-playing one, which enables the DAC, converted through
the dialogue and compared byte for byte with its recorded event stream.

The log comes from the project's log generator (loggen music 716800 6);
tests/data/music.evt is its event stream. Re-record it only after checking
the new events against the registers that call for them."""

import hashlib
import os

import e2e

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "music.evt")
LOG_SHA256 = "286d7591943a291f0286add81dbebc931fedc895e3c3d39723f0044d013b974f"


class Music(e2e.ScratchTest):
    def test_song_converts_to_its_recorded_event_stream(self):
        log = e2e.generated_log("music", 700 * 1024, 6)
        self.assertEqual(hashlib.sha256(log).hexdigest(), LOG_SHA256, "the generator no longer makes the recorded log")
        self.write("song.log", log)
        r = e2e.run_dialogue(["song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(),
                         "\ninfile ? song.log\noutfile ? song.evt\n\nOpening files...\nConverting...\n\n")
        with open(EXPECTED, "rb") as f:
            expected = f.read()
        got = self.read("song.evt")
        if got != expected:
            at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
            self.fail(f"event streams differ from byte {at} on (got {len(got)} bytes, expected {len(expected)}): "
                      f"got {list(got[at:at + 8])}, expected {list(expected[at:at + 8])}")


if __name__ == "__main__":
    e2e.main()
