"""The previews of evtdump, end to end: the sound is listened to by
measurement (spectra and levels of the rendered samples), the piano roll is
read back as the SVG document it is."""

import math
import os
import pty
import resource
import shutil
import signal
import subprocess
import time
import wave
import xml.etree.ElementTree as ElementTree

import numpy

import e2e
from stream_events import tone, volume, envelope, key, wait

K = 111875 * 32 * 7670454 / (144 * 2 ** 20)  # a period p sounds at K / (p + 1) Hz
RATE = 44100
FRAME = RATE // 60  # samples of one frame tick at 60 per second
SVG = "{http://www.w3.org/2000/svg}"
# Of the timing table in docs/preview.md: the fastest release (rate 31, release
# value 248) takes 80 steps of the envelope generator for 60 dB.
FASTEST_RELEASE_60_DB = 80 / (7670454 / 432)


def evtdump(args, cwd, stdin=None, **kwargs):
    return subprocess.run([e2e.program("evtdump"), *args], cwd=cwd, input=stdin, capture_output=True, timeout=120,
                          **kwargs)


def note(v, period, value=31, frames=60, **env):
    """Voice v keyed on at frame 1 for `frames` frame ticks, then off."""
    return [32] + tone(v, period) + volume(v, value) + envelope(v, **env) + key(v, True) + wait(frames) + key(v, False)


def samples_of(data):
    """The samples of a WAV file's bytes as floats of full scale 1."""
    import io
    with wave.open(io.BytesIO(data)) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE)
        frames = w.readframes(w.getnframes())
    return numpy.frombuffer(frames, dtype="<i2").astype(numpy.float64) / 32767


def dominant_frequency(x):
    """The frequency of the strongest line of a spectrum, between bins by a
    parabola through the top three (of a Hann-windowed, zero-padded FFT)."""
    n = len(x) * 8
    spectrum = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x)), n))
    i = int(numpy.argmax(spectrum[1:])) + 1
    a, b, c = numpy.log(spectrum[i - 1:i + 2] + 1e-30)
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    return (i + shift) * RATE / n


def level_db(x):
    return 20 * math.log10(max(numpy.sqrt(numpy.mean(x * x)), 1e-12))


class Sound(e2e.ScratchTest):
    def render(self, stream, *options, name="out.wav"):
        self.write("s.evt", bytes(stream))
        r = evtdump(["-f", "--audio", name, *options, "s.evt"], self.dir)  # one file, sound after sound
        self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))
        return samples_of(self.read(name)) if name.endswith(".wav") else None

    def test_a_period_sounds_at_k_over_period_plus_one(self):
        for period in (26, 100, 254, 412, 725, 1023):
            for wave_name in ("sine", "square", "saw"):
                with self.subTest(period=period, wave=wave_name):
                    x = self.render(note(1, period, frames=90), "--wave", wave_name)
                    # one second from the middle of the note
                    measured = dominant_frequency(x[FRAME * 20:FRAME * 80])
                    expected = K / (period + 1)
                    self.assertLess(abs(measured - expected) / expected, 0.005, (measured, expected))

    def test_four_volume_steps_are_12_db(self):
        for high in (31, 24, 16):
            with self.subTest(volume=high):
                loud = self.render(note(2, 300, value=high))[FRAME * 10:FRAME * 50]
                quiet = self.render(note(2, 300, value=high - 4))[FRAME * 10:FRAME * 50]
                self.assertAlmostEqual(level_db(loud) - level_db(quiet), 12, delta=0.5)

    def test_fastest_release_falls_60_db_within_the_tables_time(self):
        x = self.render(note(1, 100, frames=60))
        off = 60 * FRAME  # key off at frame 61
        held = numpy.max(numpy.abs(x[off - 4 * FRAME:off]))
        self.assertGreater(held, 0.19)  # a fifth of full scale: the mixing headroom

        def peak_after(seconds):
            at = off + int(seconds * RATE)
            return numpy.max(numpy.abs(x[at:at + 441]))

        self.assertLess(20 * math.log10(peak_after(FASTEST_RELEASE_60_DB + 0.0005) / held), -60)
        # and not at once: halfway the voice is still to be heard
        self.assertGreater(20 * math.log10(peak_after(FASTEST_RELEASE_60_DB / 2 - 0.0005) / held), -40)

    def test_slower_release_takes_longer(self):
        fast = self.render(note(1, 100, release=248))
        slow = self.render(note(1, 100, release=8 * 21))
        at = 60 * FRAME + RATE // 50  # 20 ms after key off
        # the sound ends once every voice is silent
        self.assertLess(numpy.max(numpy.abs(fast[at:at + 441]), initial=0), 1e-4)
        self.assertGreater(numpy.max(numpy.abs(slow[at:at + 441])), 1e-2)

    def test_voices_mute_the_others(self):
        # voice 1 at 412 (A4-ish), voice 3 at 200 (about 905 Hz), together
        stream = ([32] + tone(1, 412) + volume(1, 31) + envelope(1) + tone(3, 200) + volume(3, 31) + envelope(3) +
                  key(1, True) + key(3, True) + wait(90) + key(1, False) + key(3, False))
        cases = [("1", [412], [200]), ("3", [200], [412]), ("1,3", [412, 200], []), ("2,4,5", [], [412, 200])]
        for voices, heard, muted in cases:
            with self.subTest(voices=voices):
                x = self.render(stream, "--voices", voices)[FRAME * 10:FRAME * 80]
                spectrum = numpy.abs(numpy.fft.rfft(x * numpy.hanning(len(x))))
                def line(period):
                    f = K / (period + 1)
                    i = int(round(f * len(x) / RATE))
                    return numpy.max(spectrum[i - 3:i + 4])
                for period in heard:
                    self.assertGreater(line(period), 100)
                for period in muted:
                    self.assertLess(line(period), 0.01)
                if not heard:
                    self.assertEqual(numpy.max(numpy.abs(x)), 0)

    def test_from_and_to_cut_where_they_say(self):
        stream = note(1, 254, frames=240)
        whole = self.render(stream)
        for start, end, first, last in [("1.5", "2.25", 1.5, 2.25), ("0:01.5", "0:02.25", 1.5, 2.25),
                                        ("0", "0:00.5", 0, 0.5), ("3", "3.1", 3, 3.1)]:
            with self.subTest(start=start, end=end):
                part = self.render(stream, "--from", start, "--to", end)
                self.assertEqual(len(part), round((last - first) * RATE))
                numpy.testing.assert_array_equal(part, whole[round(first * RATE):round(last * RATE)])
        # from a time on to the end
        part = self.render(stream, "--from", "2")
        numpy.testing.assert_array_equal(part, whole[2 * RATE:])

    def test_reading_stopped_by_to_finds_no_event_cut_short(self):
        # reading stops after the block in which the part ends; a volume
        # event whose value byte begins the next block (offset 65536) is
        # whole all the same
        stream = [32] + tone(1, 412) + volume(1, 31) + key(1, True) + [5, 16]
        while len(stream) < 70000:
            stream += [32] + volume(1, 20 + len(stream) % 2)
        self.assertEqual(stream[65535], 0)
        part = self.render(stream, "--to", "1")
        self.assertEqual(len(part), RATE)

    def test_a_part_past_the_end_is_named(self):
        self.write("s.evt", bytes(note(1, 300, frames=119)))  # the last frame ends at 2.0 s
        for options in (["-f", "--audio", "out.wav"], ["-f", "--svg", "out.svg"], ["--csv"], []):
            for start in ("2", "0:10", "1:00:00"):
                with self.subTest(options=options, start=start):
                    r = evtdump([*options, "--from", start, "s.evt"], self.dir)
                    self.assertEqual(r.returncode, 0)
                    self.assertRegex(r.stderr.decode(), r"^evtdump: s\.evt: warning: --from [0-9:.]+ is at or past "
                                     r"the end of the stream's last frame, 0:02\.0\n$")
        r = evtdump(["-f", "--audio", "out.wav", "--from", "1.9", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_flac_and_wav_hold_the_same_samples_ogg_the_same_length(self):
        stream = note(1, 254, frames=100) + tone(2, 500) + volume(2, 25) + envelope(2, sustain=20, decay1=36) + \
            key(2, True) + wait(40)
        x = self.render(stream)
        self.render(stream, name="out.flac")
        self.render(stream, name="out.ogg")
        for name in ("out.flac", "out.ogg"):
            subprocess.run(["sox", self.path(name), "-b", "16", self.path(name + ".wav")], check=True, timeout=60)
        numpy.testing.assert_array_equal(samples_of(self.read("out.flac.wav")), x)
        self.assertLess(abs(len(samples_of(self.read("out.ogg.wav"))) - len(x)), 2048)

    def test_same_stream_same_bytes_and_a_pipe_carries_them(self):
        stream = note(4, 333, frames=50, decay1=64, sustain=12)
        self.render(stream, name="a.wav")
        self.render(stream, name="b.wav")
        self.assertEqual(self.read("a.wav"), self.read("b.wav"))
        r = subprocess.run(f"'{e2e.program('evtdump')}' --audio - s.evt | cat > piped.wav", shell=True, cwd=self.dir,
                           capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        piped = self.read("piped.wav")
        # through a pipe the sizes cannot be filled in at the end: unknown
        self.assertEqual(piped[4:8], b"\xff\xff\xff\xff")
        self.assertEqual(piped[40:44], b"\xff\xff\xff\xff")
        self.assertEqual(piped[44:], self.read("a.wav")[44:])
        # standard output that is a file gets a complete header
        with open(self.path("redirected.wav"), "wb") as out:
            subprocess.run([e2e.program("evtdump"), "--audio", "-", "s.evt"], cwd=self.dir, stdout=out, check=True,
                           timeout=60)
        self.assertEqual(self.read("redirected.wav"), self.read("a.wav"))

    def test_ogg_is_the_same_bytes_every_time(self):
        # the stream's serial number comes from the stream and the options, not from chance
        # many pages of sound, and more than the 4 KiB of the stream's start that the serial is taken from
        stream = [32]
        for i in range(800):
            stream += tone(1 + i % 5, 200 + i) + volume(1 + i % 5, 31) + key(1 + i % 5, i % 2 == 0) + wait(2)
        self.assertGreater(len(stream), 4096)
        self.render(stream, name="a.ogg")
        self.render(stream, name="b.ogg")
        self.assertEqual(self.read("a.ogg"), self.read("b.ogg"))
        # a stream handed on by a pipe in small pieces gives the same bytes
        process = subprocess.Popen([e2e.program("evtdump"), "-f", "--audio", "piped.ogg", "-"], cwd=self.dir,
                                   stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        for at in range(0, len(stream), 7):
            process.stdin.write(bytes(stream[at:at + 7]))
            process.stdin.flush()
        process.stdin.close()
        self.assertEqual((process.wait(timeout=60), process.stderr.read()), (0, b""))
        process.stderr.close()
        self.assertEqual(self.read("piped.ogg"), self.read("a.ogg"))
        # other options, another serial; every page a reader takes (sox checks each page's checksum)
        self.render(stream, "--wave", "square", name="c.ogg")
        serials = {name: self.read(name)[14:18] for name in ("a.ogg", "c.ogg")}
        self.assertNotEqual(serials["a.ogg"], serials["c.ogg"])
        for name in ("a.ogg", "c.ogg"):
            subprocess.run(["sox", self.path(name), self.path(name + ".wav")], check=True, timeout=60)
            self.assertGreater(len(samples_of(self.read(name + ".wav"))), 1600 * FRAME)

    def test_a_named_pipe_takes_wav_and_ogg_not_flac(self):
        stream = note(1, 300, frames=30)
        self.render(stream, name="file.wav")
        self.write("s.evt", bytes(stream))
        cases = [("pipe.wav", 0, ""), ("pipe.ogg", 0, ""),
                 ("pipe.flac", 1, "evtdump: pipe.flac: FLAC is not written into a pipe: .wav and .ogg are\n")]
        for name, status, message in cases:
            with self.subTest(name=name):
                os.mkfifo(self.path(name))
                with open(self.path(name + ".got"), "wb") as got:
                    reader = subprocess.Popen(["cat", self.path(name)], stdout=got)
                    r = evtdump(["--audio", name, "s.evt"], self.dir)
                    reader.wait(timeout=60)
                self.assertEqual((r.returncode, r.stderr.decode()), (status, message))
        # the samples of a file, under a header whose sizes are unknown
        self.assertEqual(self.read("pipe.wav.got")[44:], self.read("file.wav")[44:])
        self.assertEqual(self.read("pipe.wav.got")[40:44], b"\xff\xff\xff\xff")
        self.assertEqual(self.read("pipe.ogg.got")[:4], b"OggS")

    def size_of_new_file(self, pid):
        """The size of the file in the scratch folder that process `pid` writes, 0 while it has none."""
        return e2e.size_written(pid, self.dir)

    def test_an_interrupted_render_leaves_a_complete_file_of_the_sound_so_far(self):
        # the stream comes through a pipe that stays open, so the render is
        # still running when the signal comes; five seconds of a note, which
        # the tone event after them completes
        part = [32] + tone(1, 300) + volume(1, 31) + envelope(1) + key(1, True) + wait(300) + tone(1, 301)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                name = f"{sig.name}.wav"
                p = subprocess.Popen([e2e.program("evtdump"), "--audio", name, "-"], cwd=self.dir,
                                     stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                p.stdin.write(bytes(part))
                p.stdin.flush()
                deadline = time.monotonic() + 30
                # the sound grows in a new file, which takes its name at the end
                while self.size_of_new_file(p.pid) < 44 + 4 * RATE:
                    if p.poll() is not None or time.monotonic() > deadline:
                        self.fail(f"no sound came into {name} (exit status {p.returncode})")
                    time.sleep(0.01)
                p.send_signal(sig)
                _, err = p.communicate(timeout=60)
                p.stdin.close()
                self.assertEqual((p.returncode, err), (128 + sig, b""))
                with wave.open(self.path(name)) as w:  # the header counts what the file holds
                    self.assertEqual(44 + 2 * w.getnframes(), os.path.getsize(self.path(name)))
                    self.assertGreaterEqual(w.getnframes(), 2 * RATE)

    def test_a_converted_song_sounds(self):
        log = e2e.generated_log("music", 1_000_000, 5)  # about a minute
        stream = subprocess.run([e2e.program(), "-", "-"], input=log, capture_output=True, check=True,
                                timeout=60).stdout
        x = self.render(stream)
        self.assertGreater(len(x), 45 * RATE)
        self.assertGreater(level_db(x), -40)
        self.assertLessEqual(numpy.max(numpy.abs(x)), 1.0)


class Stems(e2e.ScratchTest):
    def test_one_file_per_voice_that_plays_each_as_long_as_the_mix(self):
        # voice 1 short, voice 3 long with a slow release, voice 2 set up but never keyed, 4 and 5 silent
        stream = note(1, 300, frames=20) + tone(2, 400) + volume(2, 31) + note(3, 500, frames=90, release=2)
        self.write("s.evt", bytes(stream))
        os.mkdir(self.path("stems"))

        def pcm(name):
            with wave.open(self.path(name)) as w:
                return w.getframerate(), numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(int)

        cases = [(["--voices", "3,4"], (3,)), ([], (1, 3)), (["--sample-rate", "22050", "--wave", "square"], (1, 3)),
                 (["--from", "0.2", "--to", "1.2", "--wave", "saw"], (1, 3))]
        for options, playing in cases:
            with self.subTest(options=options):
                for old in os.listdir(self.path("stems")):
                    os.remove(self.path("stems/" + old))
                r = evtdump(["-f", "--stems", "stems", "--audio", "mix.wav", *options, "s.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(sorted(os.listdir(self.path("stems"))), ["voice-%d.wav" % v for v in playing])
                rate, mix = pcm("mix.wav")
                stems = [pcm("stems/voice-%d.wav" % v) for v in playing]
                for stem_rate, stem in stems:
                    self.assertEqual((stem_rate, len(stem)), (rate, len(mix)))
                    self.assertGreater(numpy.max(numpy.abs(stem)), 1000)
                # each voice as the mix has it: the stems add up to the mix, to the rounding of 16 bits
                self.assertLessEqual(numpy.max(numpy.abs(sum(stem for _, stem in stems) - mix)), len(stems))
                self.assertEqual(rate, 22050 if "22050" in options else RATE)
        # by the rule of every output: an existing stem stays unless forced, and a damaged stream writes none
        before = self.read("stems/voice-1.wav")
        r = evtdump(["--stems", "stems", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("stems/voice-1.wav: File exists (use -f or --force to replace it)", r.stderr.decode())
        self.assertEqual(self.read("stems/voice-1.wav"), before)
        self.write("bad.evt", bytes(stream + [200]))
        shutil.rmtree(self.path("stems"))
        os.mkdir(self.path("stems"))
        r = evtdump(["--stems", "stems/", "bad.evt"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(os.listdir(self.path("stems")), [])
        self.assertGreater(len(before), 44)
        # a stem of the name of the input, by any name, is refused even forced
        self.write("stems/voice-1.wav", bytes(stream))
        r = evtdump(["-f", "--stems", "./stems", "stems/voice-1.wav"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "evtdump: ./stems/voice-1.wav: is the input; it is not replaced by the output\n"))
        self.assertEqual(self.read("stems/voice-1.wav"), bytes(stream))
        r = evtdump(["--stems", "missing", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("evtdump: missing/voice-1.wav: No such file or directory", r.stderr.decode())


    def test_interrupted_stems_are_complete_files_of_the_sound_so_far(self):
        # as the sound's file: the stream through a pipe that stays open, the signal while the stems grow
        part = [32] + tone(1, 300) + volume(1, 31) + envelope(1) + key(1, True) + tone(2, 600) + volume(2, 31) + \
            envelope(2) + key(2, True) + wait(300) + tone(1, 301)
        os.mkdir(self.path("stems"))
        p = subprocess.Popen([e2e.program("evtdump"), "--stems", "stems", "-"], cwd=self.dir, stdin=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        p.stdin.write(bytes(part))
        p.stdin.flush()
        # a file for every voice, each written in turn from a buffer of its own: all of them must have
        # grown, not just the first (the silent voices' files are dropped at the end)

        def every_stem_grown():
            sizes = e2e.sizes_written(p.pid, self.path("stems"))
            return len(sizes) >= 2 and min(sizes) >= 44 + 4 * RATE

        e2e.wait_until(every_stem_grown, "sound came into every stem", p)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=60)
        p.stdin.close()
        self.assertEqual((p.returncode, err), (128 + signal.SIGINT, b""))
        self.assertEqual(sorted(os.listdir(self.path("stems"))), ["voice-1.wav", "voice-2.wav"])
        for name in ("voice-1.wav", "voice-2.wav"):
            with wave.open(self.path("stems/" + name)) as w:  # the header counts what the file holds
                self.assertEqual(44 + 2 * w.getnframes(), os.path.getsize(self.path("stems/" + name)))
                self.assertGreaterEqual(w.getnframes(), 2 * RATE)


class Refusals(e2e.ScratchTest):
    def test_wrong_preview_options_are_named(self):
        self.write("s.evt", note(1, 300))
        cases = [
            (["--voices", "6"], "--voices"),
            (["--voices", "1,,2"], "--voices"),
            (["--wave", "triangle"], "--wave"),
            (["--from", "1:75"], "--from"),
            (["--to", "x"], "--to"),
            (["--from", "277777:46:41"], "--from"),  # past 10^9 s
            (["--from", "2", "--to", "1"], "--to"),
            (["--sample-rate", "10"], "--sample-rate"),
            (["--ticks-per-second", "0"], "--ticks-per-second"),
            (["--ticks-per-second", "nan"], "--ticks-per-second"),
            # numbers as the converter's command line reads them: decimal digits, nothing else
            (["--ticks-per-second", "0x10"], "--ticks-per-second: '0x10' is not a number"),
            (["--ticks-per-second", "+60"], "--ticks-per-second: '+60' is not a number"),
            (["--ticks-per-second", " 60"], "--ticks-per-second: ' 60' is not a number"),
            (["--ticks-per-second", "60abc"], "--ticks-per-second: '60abc' is not a number"),
            (["--ticks-per-second", ""], "--ticks-per-second: '' is not a number"),
            (["--ticks-per-second", "0"], "--ticks-per-second: '0' is not in range 0.001 to 100000"),
            (["--sample-rate", "0x1F40"], "--sample-rate: '0x1F40' is not a number"),
            (["--sample-rate", "8e3"], "--sample-rate: '8e3' is not a number"),
            (["--from", "1:75:00"], "--from"),
            (["--svg", "out.wav"], "--svg and --audio cannot both write into out.wav"),
        ]
        for options, named in cases:
            with self.subTest(options=options):
                r = evtdump(["--audio", "out.wav", *options, "s.evt"], self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertIn(named, r.stderr.decode())
                self.assertTrue(r.stderr.decode().endswith("Try 'evtdump --help' for more information.\n"))
                self.assertFalse(os.path.exists(self.path("out.wav")))
        r = evtdump(["--audio", "out.mp3", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("out.mp3: not a sound file name", r.stderr.decode())
        # Vorbis's encoder takes up to 200000 Hz
        r = evtdump(["--audio", "out.ogg", "--sample-rate", "200001", "s.evt"], self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertIn("evtdump: --sample-rate: out.ogg takes at most 200000 Hz", r.stderr.decode())
        self.assertFalse(os.path.exists(self.path("out.ogg")))
        # the picture would land in the middle of the sound
        r = evtdump(["--audio", "-", "--svg", "-", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertIn("--svg and --audio cannot both write into standard output", r.stderr.decode())

    def test_sound_that_cannot_be_written_names_the_file_and_the_reason(self):
        self.write("s.evt", note(1, 300))
        os.symlink("/dev/full", self.path("full.wav"))
        os.symlink("/dev/full", self.path("full.flac"))
        cases = [("nofolder/x.wav", "nofolder/x.wav: No such file or directory"),
                 ("full.wav", "full.wav: No space left on device"),
                 ("full.flac", "full.flac: No space left on device")]
        for output, message in cases:
            with self.subTest(output=output):
                r = evtdump(["--audio", output, "s.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()), (1, f"evtdump: {message}\n"))
        with open("/dev/full", "wb") as full:
            r = subprocess.run([e2e.program("evtdump"), "--audio", "-", "s.evt"], cwd=self.dir, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()),
                         (1, "evtdump: standard output: No space left on device\n"))

    def test_sound_to_a_terminal_is_refused(self):
        self.write("s.evt", note(1, 300))
        main, secondary = pty.openpty()
        try:
            r = subprocess.run([e2e.program("evtdump"), "--audio", "-", "s.evt"], cwd=self.dir, stdout=secondary,
                               stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(secondary)
            os.close(main)
        self.assertEqual(r.returncode, 1)
        self.assertIn("standard output is a terminal", r.stderr.decode())

    def test_output_naming_the_input_is_refused(self):
        stream = bytes(note(1, 300))
        self.write("s.evt", stream)
        os.link(self.path("s.evt"), self.path("other-name.evt"))
        os.link(self.path("s.evt"), self.path("other-name.wav"))
        for option, outputs in (("--svg", ("s.evt", "./s.evt", "other-name.evt")), ("--audio", ("other-name.wav",))):
            for output in outputs:
                with self.subTest(option=option, output=output):
                    r = evtdump([option, output, "s.evt"], self.dir)
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr.decode(),
                                     f"evtdump: {output}: is the input; it is not replaced by the output\n")
                    self.assertEqual(self.read("s.evt"), stream)
        # the input on standard input, redirected from the output's file
        with open(self.path("s.evt"), "rb") as stdin:
            r = subprocess.run([e2e.program("evtdump"), "--svg", "s.evt"], cwd=self.dir, stdin=stdin,
                               capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.read("s.evt"), stream)
        # standard output opened on the input's file, to write (1<>) or to append (>>)
        for args in ([], ["--csv"], ["--svg", "-"], ["--audio", "-"]):
            for mode in ("r+b", "ab"):
                with self.subTest(args=args, standard_output=mode), open(self.path("s.evt"), mode) as stdout:
                    r = subprocess.run([e2e.program("evtdump"), *args, "s.evt"], cwd=self.dir, stdout=stdout,
                                       stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual((r.returncode, r.stderr.decode()),
                                     (1, "evtdump: standard output: is the input; it is not replaced by the output\n"))
                    self.assertEqual(self.read("s.evt"), stream)

    def test_reading_stops_at_a_framing_fault(self):
        # an endless stream of random bytes soon holds a command byte that no
        # event uses; nothing after it is read
        with open("/dev/urandom", "rb") as endless:
            r = subprocess.run([e2e.program("evtdump"), "--csv"], stdin=endless, capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"is never written; the rest is not read", r.stderr)


def sanitized():
    return e2e.cache_value("LOGTOEVT_SANITIZE") == "ON"


def texts(root):
    return [t.text for t in root.iter(SVG + "text")]


NOTE_NAMES = ("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")


def note_number(name):
    return NOTE_NAMES.index(name[:-1]) + 12 * (int(name[-1]) + 1)


def notes_between(high, low):
    """Note names from `high` down to `low`, both in."""
    return [NOTE_NAMES[n % 12] + str(n // 12 - 1) for n in range(note_number(high), note_number(low) - 1, -1)]


def key_texts(root):
    """The names on the keyboard strips: right-aligned at its right edge."""
    return [t for t in root.iter(SVG + "text") if t.get("x") == "59" and t.get("text-anchor") == "end"]


def lane_of(root):
    """The voice whose lane holds a height: the last voice named above it."""
    tops = sorted((float(t.get("y")), int(t.text.split()[1])) for t in root.iter(SVG + "text")
                  if (t.text or "").startswith("voice "))
    return lambda y: max((top for top in tops if top[0] < y), default=(0, 0))[1]


def lane_keys(root):
    """Per voice, its keyboard's names from the top down and their heights."""
    lane = lane_of(root)
    keys = {v: {} for v in range(1, 6)}
    for t in key_texts(root):
        keys[lane(float(t.get("y")))][t.text] = float(t.get("y"))
    return keys


def lane_texts(root):
    """Per voice, the texts drawn within its lane, left of the plot's end."""
    lane = lane_of(root)
    out = {v: [] for v in range(1, 6)}
    for t in root.iter(SVG + "text"):
        if t.get("x") is not None and float(t.get("y")) > 92 and float(t.get("x")) < 1536:
            if lane(float(t.get("y"))):
                out[lane(float(t.get("y")))].append(t.text)
    return out


class PianoRoll(e2e.ScratchTest):
    def picture(self, stream, *options):
        self.write("s.evt", bytes(stream))
        r = evtdump(["--svg", "-", *options, "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (0, ""))
        return ElementTree.fromstring(r.stdout)

    def test_every_bar_lies_on_the_row_its_lanes_keyboard_names(self):
        # voices 1 and 4 play the same period, voice 2 an octave higher, voice 1 then that octave too
        stream = ([32] + tone(1, 412) + volume(1, 31) + tone(4, 412) + volume(4, 31) + tone(2, 205) +
                  volume(2, 31) + key(1, True) + key(2, True) + key(4, True) + wait(30) + tone(1, 205) + wait(30) +
                  key(1, False) + key(2, False) + key(4, False) + wait(10))
        root = self.picture(stream)
        groups = {g.find(SVG + "title").text: g for g in root.iter(SVG + "g")}
        self.assertEqual(sorted(groups), ["voice 1: A4, period 412 (A4+1)", "voice 1: A5, period 205 (A5+6)",
                                          "voice 2: A5, period 205 (A5+6)", "voice 4: A4, period 412 (A4+1)"])
        keys = lane_keys(root)
        for title, group in groups.items():
            voice, name = int(title.split()[1][:-1]), title.split()[2][:-1]
            bar_top = float(group.find(SVG + "path").get("d").split()[1].split("h")[0])
            # the key's name sits in the middle of its 12-unit row
            self.assertAlmostEqual(bar_top + 6, keys[voice][name] - 3.5, places=1, msg=title)
        self.assertLess(keys[1]["A5"], keys[1]["A4"])  # higher up

    def test_a_lanes_rows_are_its_notes_and_a_row_beyond_them_an_octave_at_least(self):
        cases = [
            # (periods a voice plays, its rows from the top down)
            ([412, 205], notes_between("A#5", "G#4")),  # A4 and A5: an octave and three rows
            ([690], notes_between("F#4", "G3")),  # C4 alone: widened to an octave around it
            ([1], notes_between("G9", "G#8")),  # the highest note: the octave lies under it
            ([], []),  # nothing sounded: no rows
        ]
        for periods, rows in cases:
            with self.subTest(periods=periods):
                stream = [32] + volume(3, 31) + key(3, True)
                for period in periods:
                    stream += tone(3, period) + wait(20)
                stream += wait(20) + key(3, False) + wait(10)
                root = self.picture(stream)
                self.assertEqual(list(lane_keys(root)[3]), rows)
                lane = lane_texts(root)[3]
                self.assertEqual("silent" in lane, not rows)

    def test_a_keyboard_names_every_row_of_every_lane_readable_in_a_png(self):
        # voice 1 from A4 to A5, voice 3 at C4: rows G#4 to A#5 and G3 to F#4
        stream = ([32] + tone(1, 412) + volume(1, 31) + tone(3, 690) + volume(3, 31) + key(1, True) + key(3, True) +
                  wait(30) + tone(1, 205) + wait(30) + key(1, False) + key(3, False) + wait(10))
        self.write("s.evt", bytes(stream))
        r = evtdump(["--svg", "s.svg", "s.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        root = ElementTree.parse(self.path("s.svg")).getroot()
        keys = lane_keys(root)
        lanes = {1: notes_between("A#5", "G#4"), 3: notes_between("F#4", "G3"), 2: [], 4: [], 5: []}
        for voice, names in lanes.items():
            # a lane's names from the top down, one on every row
            self.assertEqual(list(keys[voice]), names, voice)
            rows = [b - a for a, b in zip(list(keys[voice].values()), list(keys[voice].values())[1:])]
            self.assertTrue(all(row >= 12 for row in rows), voice)
        # in letters of 10 units
        self.assertEqual({t.get("font-size") for t in key_texts(root)}, {"10"})
        # the sharps' keys shaded: two paths of keys per lane with rows, the white and the shaded
        shaded = [p for p in root.iter(SVG + "path") if p.get("fill") == "#c9ced8"]
        self.assertEqual([p.get("d").count("M") for p in shaded],
                         [sum(1 for n in lanes[v] if "#" in n) for v in (1, 3)])
        subprocess.run(["rsvg-convert", "-o", self.path("s.png"), self.path("s.svg")], check=True, timeout=120)
        png = self.read("s.png")
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
        self.assertEqual((width, height), (int(root.get("width")), int(root.get("height"))))

    def test_time_in_minutes_and_seconds_for_ten_seconds_and_ten_hours(self):
        short = self.picture(note(1, 300, frames=600))
        self.assertIn("0:05", texts(short))
        self.assertIn("0:10", texts(short))
        ten_hours = [32] + tone(1, 300) + volume(1, 31) + key(1, True) + wait(10 * 3600 * 60 - 1) + key(1, False)
        long = self.picture(ten_hours)
        labels = texts(long)
        for hour in range(0, 11):
            self.assertIn(f"{hour}:00:00", labels)
        self.assertFalse([t for t in labels if t.endswith(" s")])
        self.assertIn("time (h:mm:ss), 60 frame ticks per second", labels)

    def test_a_legend_for_everything_drawn(self):
        labels = texts(self.picture(note(1, 300)))
        for words in ("note held, by volume: 0", "31", "key held", "key on", "key-ons closer than 3 px"):
            self.assertIn(words, labels)

    def test_dense_key_ons_become_a_band_of_held_notes(self):
        # a drum voice: keyed on every other frame for ten minutes
        stream = [32] + tone(5, 600) + volume(5, 31)
        for _ in range(18000):
            stream += key(5, True) + [32] + key(5, False) + [32]
        root = self.picture(stream)
        ticks = [p for p in root.iter(SVG + "path") if p.get("stroke") == "#1a9850" and p.get("fill") == "none"]
        bands = [p for p in root.iter(SVG + "path") if p.get("fill-opacity") == "0.55"]
        self.assertEqual(ticks, [])
        self.assertEqual(len(bands), 1)
        self.assertEqual(bands[0].get("d").count("M"), 1)  # one band across the song
        # sparse key-ons stay ticks
        root = self.picture(note(1, 300, frames=60) + wait(60) + key(1, True) + wait(60) + key(1, False))
        ticks = [p for p in root.iter(SVG + "path") if p.get("stroke") == "#1a9850" and p.get("fill") == "none"]
        self.assertEqual(ticks[0].get("d").count("M"), 2)

    def test_from_and_to_draw_a_part(self):
        stream = note(1, 300, frames=1800)  # thirty seconds
        labels = texts(self.picture(stream, "--from", "0:10", "--to", "0:20"))
        self.assertIn("0:10", labels)
        self.assertIn("0:20", labels)
        self.assertNotIn("0:00", labels)
        self.assertNotIn("0:25", labels)

    def test_memory_and_picture_stay_small_for_a_long_stream(self):
        # 16 MiB of a key toggled at every tick, drawn within 96 MiB of memory
        if sanitized():
            self.skipTest("the sanitizers reserve far more address space than any limit allows")
        self.write("big.evt", bytes([32] + tone(1, 300) + volume(1, 31)) + bytes([32, 65, 32, 64]) * (4 << 20))

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (96 << 20, 96 << 20))

        r = subprocess.run([e2e.program("evtdump"), "--svg", "big.svg", "big.evt"], cwd=self.dir, capture_output=True,
                           timeout=120, preexec_fn=limit)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertLess(os.path.getsize(self.path("big.svg")), 1 << 20)
        root = ElementTree.parse(self.path("big.svg")).getroot()
        self.assertIn("time (h:mm:ss), 60 frame ticks per second", texts(root))

    def test_a_converted_song_draws(self):
        log = e2e.generated_log("music", 1_000_000, 5)
        self.write("song.evt", subprocess.run([e2e.program(), "-", "-"], input=log, capture_output=True, check=True,
                                              timeout=60).stdout)
        r = evtdump(["--svg", "song.svg", "song.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        root = ElementTree.parse(self.path("song.svg")).getroot()
        self.assertEqual(sum(1 for _ in root.iter(SVG + "title")) > 20, True)
        if shutil.which("rsvg-convert"):
            subprocess.run(["rsvg-convert", "-o", self.path("song.png"), self.path("song.svg")], check=True,
                           timeout=120)
            self.assertEqual(self.read("song.png")[:8], b"\x89PNG\r\n\x1a\n")


class ListingPart(e2e.ScratchTest):
    def test_from_and_to_list_the_frames_of_a_part(self):
        # key events at frames 1, 50, 51, 60 and 61
        stream = [32] + key(1, True) + wait(49) + key(1, False) + wait(1) + key(1, True) + wait(9) + key(1, False) + \
            wait(1) + key(1, True)
        cases = [([], [1, 50, 51, 60, 61]),
                 (["--from", "1", "--to", "1.2", "--ticks-per-second", "50"], [51, 60]),
                 # at 60 per second frame 51 lasts from 0.8333 to 0.85 s, frame 60 to 1 s
                 (["--from", "0:00.85", "--to", "1"], [60]),
                 (["--from", "0:00.84", "--to", "0.99"], [51, 60]),
                 (["--to", "0:00.01"], [1])]
        for options, frames in cases:
            with self.subTest(options=options):
                self.write("s.evt", bytes(stream))
                r = evtdump(["--csv", *options, "s.evt"], self.dir)
                self.assertEqual(r.returncode, 0)
                rows = [line.split(",") for line in r.stdout.decode().splitlines()[1:]]
                self.assertEqual(sorted({int(row[1]) for row in rows if row[4] == "key"}), frames)


class Documentation(e2e.ScratchTest):
    def test_the_documented_timing_table_is_the_one_the_preview_uses(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "docs", "preview.md")) as f:
            page = f.read()
        table = page.split("<!-- envelope table -->\n")[1].split("<!-- end of envelope table -->")[0]
        printed = subprocess.run([e2e.program("envelope_table")], capture_output=True, check=True, timeout=60)
        self.assertEqual(table, printed.stdout.decode())
        # the figure that the release test relies on
        self.assertIn("| 31 | at once | 7.21 | 4.51 | 16 | 240 | 120 | 248 |", table)
        self.assertAlmostEqual(FASTEST_RELEASE_60_DB * 1000, 4.51, places=2)


if __name__ == "__main__":
    e2e.main()
