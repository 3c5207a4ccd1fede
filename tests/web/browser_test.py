"""The web page in a real browser: headless Chromium serves as the user,
the native command line as the reference. The page gets several logs
through its file input, and every card must say and give what the command
line says and writes for the same file.

    browser_test.py --build-dir build/release --site build/web/site [--screenshot docs/web.png]
"""

import argparse
import array
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import browser

BUILD_DIR = None
SITE = None
SCREENSHOT = None

# Every card has finished: converted and drawn, or failed.
ALL_DONE = "[...document.querySelectorAll('.result')].every(c => !c.matches('.waiting, .converting, .drawing'))"

# The SHA-256 of a card's stream, as its download link gives it, in hex.
STREAM_HASH = """(async c => {
  const bytes = await (await fetch(c.querySelector('a.download').href)).arrayBuffer();
  return [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
    .map(b => b.toString(16).padStart(2, '0')).join(''); })"""

# The boxes of a card that show with nothing in them (a drawing's parts and
# the controls aside).
EMPTY_BOXES = """(c => [...c.querySelectorAll('*')].filter(e => !e.matches('svg, svg *, progress, input')
  && e.checkVisibility() && e.getBoundingClientRect().height > 0 && !e.textContent.trim()).map(e => e.className))"""

# The smallest label of a card's picture as drawn on the screen, in CSS
# pixels: its font size scaled by the drawing's size on the screen.
SMALLEST_LABEL = """(c => Math.min(...[...c.querySelectorAll('svg text')].map(t =>
  parseFloat(getComputedStyle(t).fontSize) * Math.min(t.getScreenCTM().a, t.getScreenCTM().d))))"""

# The fades at the edges of a card's boxes that scroll across, as painted:
# for each box, whether its left and right edge show one.
SCROLL_CUES = """(c => Object.fromEntries([...c.querySelectorAll('.scroll-cue')].map(frame => {
  const shows = (edge) => (s => s.opacity === '1' && s.backgroundImage.includes('gradient')
    && parseFloat(s.width) > 0)(getComputedStyle(frame, edge));
  return [frame.firstElementChild.className, [shows('::before'), shows('::after')]]; })))"""


def program(name):
    for sub in ("", "bench", "tools"):
        path = os.path.join(BUILD_DIR, sub, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(f"{name} in {BUILD_DIR}: build the release preset first")


def command_line(log, folder, options=()):
    """What the command line writes and says for a log: (status, events,
    lines on standard error, the budget report as JSON). A warning's line
    is given without the option that the command line adds after the
    library's words, which the page shows as they are."""
    name = os.path.basename(log)
    out = os.path.join(folder, name + ".cli.evt")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([program("logtoevt"), *options, "--stats-json", "-", name, out], cwd=os.path.dirname(log),
                         capture_output=True, timeout=120)
    events = None
    if run.returncode == 0:
        with open(out, "rb") as f:
            events = f.read()
    lines = [re.sub(r" \(--[a-z-]+[ 0-9,]*\)$", "", line) for line in run.stderr.decode().splitlines()]
    return run.returncode, events, lines, json.loads(run.stdout)


def card(name):
    """The card of a file, whatever its name holds."""
    return f"[...document.querySelectorAll('.result')].find(c => c.dataset.name === {json.dumps(name)})"


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="logtoevt-web-")
        cls.dir = cls.folder.name
        cls.server = browser.StaticServer(SITE)
        cls.browser = browser.Browser()
        cls.downloads = os.path.join(cls.dir, "downloads")
        os.mkdir(cls.downloads)
        cls.finished = {}
        cls.browser.listen(cls.on_download)
        cls.browser.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": cls.downloads,
                                                         "eventsEnabled": True})

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()
        cls.folder.cleanup()

    @classmethod
    def on_download(cls, message):
        if message.get("method") == "Browser.downloadWillBegin":
            cls.finished.setdefault(message["params"]["guid"], [message["params"]["suggestedFilename"], None])
        elif message.get("method") == "Browser.downloadProgress" and message["params"]["state"] == "completed":
            cls.finished.setdefault(message["params"]["guid"], [None, None])[1] = True

    def setUp(self):
        self.page = self.browser.new_page()
        self.page.set_width(1200)
        self.origin = self.server.url
        self.origins = (self.origin,)
        self.page.goto(self.origin)

    def tearDown(self):
        # nothing thrown or logged as an error, in the page or its workers
        self.assertEqual([line for line in self.page.console if line.startswith(("exception", "error"))], [])
        # nothing fetched from anywhere but the page's own server
        self.assertEqual([url for url in self.page.requests if not url.startswith((*self.origins, "blob:", "data:"))],
                         [])
        self.assertIn(self.origin + "logtoevt_web.wasm", self.page.requests)
        self.page.close()

    def path(self, name):
        return os.path.join(self.dir, name)

    def make_song(self, name, size, seed, kind="music"):
        path = self.path(name)
        subprocess.run([program("loggen"), kind, size, str(seed), path], check=True)
        return path

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def download(self, name, link="a.download"):
        """Clicks a card's download link; the bytes that land on disk."""
        before = set(self.finished)
        self.page.evaluate(f"{card(name)}.querySelector({json.dumps(link)}).click()")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            new = [g for g in self.finished if g not in before and self.finished[g][1]]
            if new:
                saved = self.finished[new[0]][0]
                with open(os.path.join(self.downloads, saved), "rb") as f:
                    return saved, f.read()
            time.sleep(0.05)
        self.fail(f"the download of {name} did not finish")

    def test_each_log_gives_what_the_command_line_gives(self):
        song = self.make_song("song.log", "384K", 5)
        other = self.make_song("other song.log", "256K", 11)
        with open(song, "rb") as f:
            cut = self.write("cut.log", f.read() + bytes([1, 0x28]))  # a port-0 write without its data byte
        empty = self.write("empty.log", b"")
        # a name that is markup, and holds a character that XML has no place for
        # (of bytes that no record uses: text the command line would refuse)
        text = self.write("notes \"<b>\" & 'x'\x01.txt", bytes(range(4, 40)) * 40)
        logs = [song, other, cut, empty, text]
        self.page.set_files("#logs", logs)
        self.page.wait_for(f"document.querySelectorAll('.result').length === {len(logs)} && {ALL_DONE}")

        for log in logs:
            name = os.path.basename(log)
            with self.subTest(log=name):
                status, expected, said, budget = command_line(log, self.dir)
                self.assertEqual(status, 0)
                shown = self.page.evaluate(f"""(() => {{ const c = {card(name)};
                    return {{failed: c.classList.contains('failed'), svg: !!c.querySelector('svg'),
                      parsed: !c.querySelector('parsererror'), title: c.querySelector('.name').innerHTML,
                      marked: c.querySelectorAll('.name *, .download *').length,
                      saveAs: c.querySelector('a.download').download, empty: {EMPTY_BOXES}(c),
                      notesAs: c.querySelector('a.download-midi').download,
                      across: (f => f.scrollWidth - f.clientWidth)(c.querySelector('.picture-scroll')),
                      stats: [...c.querySelectorAll('.stats > dd')].slice(0, 3).map(dd => dd.textContent),
                      voices: [...c.querySelectorAll('.stats tbody tr')].map(tr =>
                        [...tr.querySelectorAll('td')].map(td => Number(td.textContent))),
                      kinds: [...c.querySelectorAll('.stats thead th')].slice(1).map(th => th.textContent),
                      warnings: [...c.querySelectorAll('.warnings li')].map(li => li.textContent)}}; }})()""")
                self.assertFalse(shown["failed"])
                self.assertTrue(shown["svg"])
                self.assertTrue(shown["parsed"], "the picture is not a well-formed drawing")
                # the name is text on the page, never markup
                self.assertEqual(shown["title"], name.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
                self.assertEqual(shown["marked"], 0)
                self.assertEqual(shown["empty"], [])
                # the picture scrolls within its card, never the page
                self.assertGreater(shown["across"], 0)
                self.assertLessEqual(self.page.evaluate("document.documentElement.scrollWidth"), 1200)
                self.assertEqual(shown["saveAs"], os.path.splitext(name)[0] + ".evt")
                self.assertEqual(shown["notesAs"], os.path.splitext(name)[0] + ".mid")
                # the budget report's figures
                self.assertEqual(shown["stats"], [
                    f"{budget['duration']} ({budget['frame_ticks']} frame ticks)",
                    f"{budget['bytes_out']} ({budget['bytes_per_second']:.1f} bytes per second)",
                    f"{budget['largest_frame_bytes']} bytes at frame {budget['largest_frame']}"])
                self.assertEqual(shown["voices"], [[v[k] for k in shown["kinds"]] for v in budget["voices"]])
                # the warning line after the program's name and the file's
                # (which the program quotes where it holds control characters)
                self.assertEqual(len(shown["warnings"]), len(said))
                for warning, line in zip(shown["warnings"], said):
                    quoted = name if name.isprintable() else line[len("logtoevt: "):-len(f": {warning}")]
                    self.assertEqual(f"logtoevt: {quoted}: {warning}", line)
                self.assertTrue(self.page.evaluate(f"{card(name)}.querySelector('a.download').href.startsWith('blob:')"))
                # saved under the link's name, less what the browser keeps out of file names
                saved, got = self.download(name)
                self.assertEqual(len(got), len(expected))
                self.assertTrue(got == expected, f"the downloaded stream differs from the command line's at byte "
                                                 f"{next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), None)}")
                # the same drawing as evtdump makes of the stream
                subprocess.run([program("evtdump"), "-f", "--svg", "drawn.svg", saved], cwd=self.downloads, check=True,
                               stdout=subprocess.DEVNULL)
                with open(os.path.join(self.downloads, "drawn.svg")) as f:
                    drawn = re.findall(r'<path [^>]*\bd="([^"]*)"', f.read())
                on_page = self.page.evaluate(f"[...{card(name)}.querySelectorAll('svg path')].map(p => p.getAttribute('d'))")
                self.assertEqual(on_page, drawn)
                # the notes: the same MIDI file as evtdump makes of the stream
                notes = subprocess.run([program("evtdump"), "--midi", "-", saved], cwd=self.downloads, check=True,
                                       capture_output=True).stdout
                _, got = self.download(name, "a.download-midi")
                self.assertEqual(got[:4], b"MThd")
                self.assertTrue(got == notes, "the downloaded MIDI file differs from evtdump's")

        if SCREENSHOT:
            # the first screen of a laptop: the header, the drop zone, the
            # card's report and the start of its picture
            shot = self.browser.new_page()
            shot.set_width(1280, 1400)
            shot.goto(self.server.url)
            shot.set_files("#logs", [song])
            shot.wait_for(f"document.querySelectorAll('.result').length === 1 && {ALL_DONE}")
            shot.screenshot(SCREENSHOT, clip=(1280, 1400))
            shot.close()

    def test_the_songs_own_notes_are_made_when_asked_as_logtoevt_midi_makes_them(self):
        # (a page of its own: a tab takes only so many downloads without a click of a person)
        # the second song's channel 6 first plays samples: bursts of DAC bytes, short and long, for the drum track
        drums = self.make_song("drums.log", "256K", 12)
        with open(drums, "rb") as f:
            song = f.read()
        self.write("drums.log", bytes([1, 0x2B, 0x80]) + b"".join(
            (bytes([1, 0x2A, 0x80] * 60) + b"\0") * frames + b"\0" * 5 for frames in (2, 30, 3, 40)) + song)
        logs = [self.make_song("song.log", "384K", 5), drums]
        self.page.set_files("#logs", logs)
        self.page.wait_for(f"document.querySelectorAll('.result').length === {len(logs)} && {ALL_DONE}")
        for log in logs:
            name = os.path.basename(log)
            with self.subTest(log=name):
                own = subprocess.run([program("logtoevt"), "-f", "--midi", "-", log, os.path.join(self.dir, "own.evt")],
                                     capture_output=True, check=True).stdout
                link = f"{card(name)}.querySelector('a.download-notes')"
                self.assertEqual(self.page.evaluate(f"{link}.download"), os.path.splitext(name)[0] + ".notes.mid")
                self.assertEqual(self.page.evaluate(f"{link}.href"), "")  # nothing made before it is asked for
                self.assertIn("the song's notes", self.page.evaluate(f"{link}.textContent"))
                _, got = self.download(name, "a.download-notes")
                self.assertEqual(got[:4], b"MThd")
                # both play samples: song.log's song enables the DAC for its own, drums.log's come first
                self.assertIn(b"channel 6 samples", got)
                self.assertTrue(got == own, "the downloaded notes of the song differ from logtoevt --midi's")

    def test_channels_chosen_give_what_the_command_line_gives_with_them(self):
        # a note on channel 6 (port 1, its third channel, key field 6), channel 5 silent
        note = self.write("channel6.log", bytes([2, 0xA6, 0x22, 2, 0xA2, 0x69, 1, 0x28, 0xF6, 0, 0, 0, 1, 0x28, 0x06, 0]))
        song = self.make_song("six.log", "200K", 9)
        # chosen with the keyboard, as a person without a mouse would
        self.page.evaluate("document.getElementById('channels').focus()")
        self.page.evaluate("""(s => { s.value = '1,2,3,4,6'; s.dispatchEvent(new Event('change')); })(
            document.getElementById('channels'))""")
        self.page.set_files("#logs", [note, song])
        self.page.wait_for(f"document.querySelectorAll('.result').length === 2 && {ALL_DONE}")
        for log in (note, song):
            name = os.path.basename(log)
            with self.subTest(log=name):
                status, expected, said, budget = command_line(log, self.dir, ["--channels", "1,2,3,4,6"])
                self.assertEqual(status, 0)
                self.assertEqual(budget["channels"], [1, 2, 3, 4, 6])
                shown = self.page.evaluate(f"""(() => {{ const c = {card(name)};
                    return {{stats: [...c.querySelectorAll('.stats > dt')].map(dt => [dt.textContent,
                               dt.nextElementSibling.textContent]),
                             warnings: [...c.querySelectorAll('.warnings li')].map(li => li.textContent)}}; }})()""")
                self.assertIn(["channels", "1,2,3,4,6"], shown["stats"])
                self.assertEqual([f"logtoevt: {name}: {w}" for w in shown["warnings"]], said)
                _, got = self.download(name)
                self.assertTrue(got == expected, "the downloaded stream differs from the command line's")
        # the note plays on voice 5: its tone event, period 725
        self.assertIn(bytes([146, 213]), command_line(note, self.dir, ["--channels", "1,2,3,4,6"])[1])

    def test_a_loop_chosen_gives_what_the_command_line_gives_with_it(self):
        # a song three times over: one pass of it is kept
        with open(self.make_song("pass.log", "100K", 4), "rb") as f:
            once = f.read()
        song = self.write("looped.log", once * 3)
        self.page.evaluate("document.getElementById('loop').click()")
        self.page.set_files("#logs", [song])
        self.page.wait_for(f"document.querySelectorAll('.result').length === 1 && {ALL_DONE}")
        status, expected, _, budget = command_line(song, self.dir, ["--loop", "auto"])
        self.assertEqual(status, 0)
        shown = self.page.evaluate(f"""[...{card("looped.log")}.querySelectorAll('.stats > dt')].map(dt =>
            [dt.textContent, dt.nextElementSibling.textContent])""")
        self.assertIn(["loop", f"frame {budget['loop_frame']}, {budget['loop_frames']} frames; the driver goes on at "
                               f"byte {budget['loop_offset']}; {budget['loop_bytes_cut']} bytes cut"], shown)
        _, got = self.download("looped.log")
        self.assertTrue(got == expected, "the downloaded stream differs from the command line's")
        # the picture marks where the loop starts, at its time on the picture's axis
        self.page.wait_for(f"{card('looped.log')}.querySelector('.loop-start') !== null")
        line = self.page.evaluate(f"""(() => {{ const c = {card('looped.log')};
            const line = c.querySelector('.loop-start'), svg = c.querySelector('svg');
            const axis = timeAxis(svg);
            return {{title: line.title, left: parseFloat(line.style.left),
                     expected: axis.x({(budget['loop_frame'] - 1) / 60}) / svg.viewBox.baseVal.width * 100}}; }})()""")
        self.assertEqual(line["title"], "The loop starts at " + self.page.evaluate(
            f"clockText({(budget['loop_frame'] - 1) / 60})"))
        self.assertAlmostEqual(line["left"], line["expected"], places=3)
        # Play goes round the loop: from the frame after the pass back to the loop's first frame
        start, end = (budget["loop_frame"] - 1) / 60, (budget["loop_frame"] - 1 + budget["loop_frames"]) / 60
        self.page.evaluate(f"{card('looped.log')}.querySelector('button.play').click()")
        self.page.wait_for(f"{card('looped.log')}.dataset.loopSeconds !== undefined")
        self.assertEqual(self.page.evaluate(f"{card('looped.log')}.dataset.loopSeconds"), f"{start:.3f}-{end:.3f}")
        # a time played past the pass stands as far into the loop again
        played = self.page.evaluate(f"songSeconds({{report: window.logtoevtReport('looped.log')}}, {end + 1.5})")
        self.assertAlmostEqual(played, start + 1.5, places=6)
        self.page.evaluate(f"{card('looped.log')}.querySelector('button.play').click()")

    def test_the_pages_report_is_the_command_lines(self):
        song = self.make_song("song.log", "200K", 8)
        empty = self.write("empty.log", b"")
        text = self.write("words.txt", bytes(range(4, 40)) * 30)  # bytes that no record uses
        kinds = [self.make_song(f"{kind}.log", "256K", 3, kind) for kind in ("fm", "ticks", "random")]
        logs = [song, empty, text, *kinds]
        self.page.set_files("#logs", logs)
        self.page.wait_for(f"document.querySelectorAll('.result').length === {len(logs)} && {ALL_DONE}")

        def types(value):
            """The JSON types of a value, member by member."""
            if isinstance(value, dict):
                return {key: types(member) for key, member in value.items()}
            if isinstance(value, list):
                return [types(member) for member in value]
            # a whole number of seconds is still a number: JSON has one kind
            return "number" if isinstance(value, (int, float)) and not isinstance(value, bool) else type(value).__name__

        for log in logs:
            name = os.path.basename(log)
            with self.subTest(log=name):
                _, _, _, expected = command_line(log, self.dir)
                shown = self.page.evaluate(f"logtoevtReport({json.dumps(name)})")
                # key for key, in the same order, and type for type
                self.assertEqual(list(shown), list(expected))
                self.assertEqual(types(shown), types(expected))
                # and the same values, less the output's name, which the
                # page gives as its download's
                self.assertEqual(shown["output"], os.path.splitext(name)[0] + ".evt")
                self.assertEqual({k: v for k, v in shown.items() if k != "output"},
                                 {k: v for k, v in expected.items() if k != "output"})

    def test_each_kind_of_log_gives_the_command_lines_stream(self):
        # the module scans a log's bytes sixteen at a time: every kind of
        # the generator, over several of the worker's pieces
        logs = [self.make_song(f"{kind}.log", "3M", 4, kind) for kind in ("music", "fm", "ticks", "random")]
        self.page.set_files("#logs", logs)
        self.page.wait_for(f"document.querySelectorAll('.result').length === {len(logs)} && {ALL_DONE}")
        for log in logs:
            name = os.path.basename(log)
            with self.subTest(log=name):
                _, expected, _, _ = command_line(log, self.dir)
                self.assertEqual(self.page.evaluate(f"{STREAM_HASH}({card(name)})"), hashlib.sha256(expected).hexdigest())

    def test_play_renders_the_song_and_mutes_voices(self):
        song = self.make_song("song.log", "320K", 3)
        self.page.set_files("#logs", [song])
        self.page.wait_for(f"{card('song.log')} && {ALL_DONE}")
        _, events, _, budget = command_line(song, self.dir)
        frame_ticks = budget["frame_ticks"]
        self.assertGreater(frame_ticks, 60 * 20)
        stream = self.write("song.evt", events)

        # with the keyboard: the play button takes the focus and Enter starts it
        self.page.evaluate(f"{card('song.log')}.querySelector('button.play').focus()")
        self.press_key("Enter", 13, "\r")
        self.page.wait_for(f"{card('song.log')}.dataset.previewSeconds")
        self.assertEqual(self.page.evaluate(f"{card('song.log')}.querySelector('button.play').ariaPressed"), "true")
        # the song's length, and the ring-out of released voices of at most a second
        all_voices = self.read_back("song.log")
        self.assertGreaterEqual(all_voices["seconds"], frame_ticks / 60)
        self.assertLessEqual(all_voices["seconds"], frame_ticks / 60 + 1.001)
        self.assertGreater(all_voices["rms"], 0.005)
        self.assertLessEqual(all_voices["peak"], 1.0)
        self.assertSameSound("song.log", stream, [])

        # voice 1 alone, then no voice at all
        for voice in range(2, 6):
            self.page.evaluate(f"{card('song.log')}.querySelector('.voices input[value=\"{voice}\"]').click()")
        self.page.wait_for(f"!{card('song.log')}.classList.contains('rendering') && !!logtoevtPreview('song.log')")
        one_voice = self.read_back("song.log")
        self.assertGreater(one_voice["rms"], 0)
        self.assertLess(one_voice["rms"], all_voices["rms"])
        self.assertSameSound("song.log", stream, ["--voices", "1"])
        self.page.evaluate(f"{card('song.log')}.querySelector('.voices input[value=\"1\"]').click()")
        self.page.wait_for(f"!{card('song.log')}.classList.contains('rendering') && !!logtoevtPreview('song.log')")
        self.assertEqual(self.read_back("song.log")["peak"], 0)

        # and Stop stops
        self.page.evaluate(f"{card('song.log')}.querySelector('button.play').click()")
        self.assertEqual(self.page.evaluate(f"{card('song.log')}.querySelector('button.play').ariaPressed"), "false")

    def test_picture_reads_at_1280_pixels_and_scrolls_in_its_card(self):
        song = self.make_song("song.log", "320K", 3)
        self.page.set_width(1280)
        self.page.set_files("#logs", [song])
        self.page.wait_for(f"{card('song.log')} && {ALL_DONE}")
        self.assertGreaterEqual(self.page.evaluate(f"{SMALLEST_LABEL}({card('song.log')})"), 11,
                                "the picture's labels are too small to read at 1280 pixels")
        # wider than its card: it scrolls across within it, never the page
        across = self.page.evaluate(f"(f => [f.scrollWidth, f.clientWidth])({card('song.log')}.querySelector('.picture-scroll'))")
        self.assertGreater(across[0], across[1])
        self.assertLessEqual(self.page.evaluate("document.documentElement.scrollWidth"), 1280)
        # the fade at the edge where more of it lies; the table fits, so none on it
        self.assertEqual(self.page.evaluate(f"{SCROLL_CUES}({card('song.log')})"),
                         {"table-scroll": [False, False], "picture-scroll": [False, True]})
        # scrolled to its end, the fade moves to the other edge
        self.page.evaluate(f"(f => f.scrollLeft = f.scrollWidth)({card('song.log')}.querySelector('.picture-scroll'))")
        self.page.wait_for(f"{SCROLL_CUES}({card('song.log')})['picture-scroll'].join() === 'true,false'")

    def test_playhead_and_elapsed_time_follow_play(self):
        song = self.make_song("song.log", "320K", 3)
        short = self.make_song("short.log", "16K", 3)
        self.page.set_files("#logs", [song, short])
        self.page.wait_for(f"document.querySelectorAll('.result').length === 2 && {ALL_DONE}")
        _, _, _, budget = command_line(song, self.dir)
        length = budget["frame_ticks"] / 60
        clock = self.page.evaluate(f"""(c => ({{hidden: !c.querySelector('.playhead').checkVisibility(),
            elapsed: c.querySelector('.elapsed').textContent, length: c.querySelector('.length').textContent}}))(
            {card('song.log')})""")
        self.assertEqual(clock, {"hidden": True, "elapsed": "0:00", "length": f"{int(length // 60)}:{int(length % 60):02d}"})

        # where the playhead stands over the picture, and the x of the time
        # axis's labels "0:00" and "0:05", all from the drawing's left edge
        where = f"""(c => {{ const svg = c.querySelector('svg').getBoundingClientRect().left;
            const label = (text) => [...c.querySelectorAll('svg text')].find(t => t.textContent === text)
              .getBoundingClientRect();
            const playhead = c.querySelector('.playhead');
            return {{shown: playhead.checkVisibility(), elapsed: c.querySelector('.elapsed').textContent,
              x: (r => r.left + r.width / 2 - svg)(playhead.getBoundingClientRect()),
              start: (r => r.left + r.width / 2 - svg)(label('0:00')), five: (r => r.left + r.width / 2 - svg)(label('0:05'))}};
            }})({card('song.log')})"""
        self.page.evaluate(f"{card('song.log')}.querySelector('button.play').click()")
        self.page.wait_for(f"{card('song.log')}.querySelector('.elapsed').textContent === '0:01'", timeout=60)
        first = self.page.evaluate(where)
        self.page.wait_for(f"{card('song.log')}.querySelector('.elapsed').textContent === '0:02'", timeout=60)
        second = self.page.evaluate(where)
        for shown, seconds in ((first, 1), (second, 2)):
            self.assertTrue(shown["shown"])
            self.assertRegex(shown["elapsed"], r"^\d+:\d\d$")
            # between its second and the next on the time axis, give or take
            # a tenth of a second (where a label's glyphs centre it)
            per_second = (shown["five"] - shown["start"]) / 5
            self.assertGreaterEqual(shown["x"], shown["start"] + per_second * (seconds - 0.1))
            self.assertLessEqual(shown["x"], shown["start"] + per_second * (seconds + 1.1))
        self.assertGreater(second["x"], first["x"])

        # Stop: the playhead gone, the clock back at the start
        self.page.evaluate(f"{card('song.log')}.querySelector('button.play').click()")
        stopped = self.page.evaluate(where)
        self.assertEqual((stopped["shown"], stopped["elapsed"]), (False, "0:00"))
        # a song played to its end: the same
        self.page.evaluate(f"{card('short.log')}.querySelector('button.play').click()")
        self.page.wait_for(f"{card('short.log')}.querySelector('.playhead').checkVisibility()", timeout=60)
        self.page.wait_for(f"{card('short.log')}.querySelector('button.play').ariaPressed === 'false'", timeout=60)
        ended = self.page.evaluate(f"""(c => [c.querySelector('.playhead').checkVisibility(),
            c.querySelector('.elapsed').textContent])({card('short.log')})""")
        self.assertEqual(ended, [False, "0:00"])

    def assertSameSound(self, name, stream, options):
        """The card's preview sounds as evtdump renders the stream, up to the
        stream's last frame (after it the page goes on to the log's last
        tick, evtdump lets the voices ring out)."""
        wav = self.path("song.wav")
        subprocess.run([program("evtdump"), "-f", "--audio", wav, *options, stream], check=True, stdout=subprocess.DEVNULL)
        with open(wav, "rb") as f:
            data = f.read()
        at = data.index(b"data") + 8
        reference = array.array("h", data[at:])
        rate = int.from_bytes(data[24:28], "little")
        self.assertEqual(rate, 44100)
        common = len(reference) - rate  # less the ring-out of at most a second
        shown = self.page.evaluate(f"""(() => {{
            const samples = logtoevtPreview('{name}').getChannelData(0).subarray(0, {common});
            const ints = Int16Array.from(samples, x => Math.round(Math.max(-1, Math.min(1, x)) * 32767));
            let text = '';
            const bytes = new Uint8Array(ints.buffer);
            for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
            return btoa(text); }})()""")
        heard = array.array("h", base64.b64decode(shown))
        self.assertEqual(len(heard), common)
        worst = max(abs(a - b) for a, b in zip(heard, reference[:common]))
        self.assertLessEqual(worst, 1, "the page's preview differs from the renderer's")

    def press_key(self, key, code, text=None):
        for kind in ("keyDown", "keyUp"):
            event = {"type": kind, "key": key, "code": key, "windowsVirtualKeyCode": code}
            if text and kind == "keyDown":
                event["text"] = text
            self.page.send("Input.dispatchKeyEvent", event)

    def read_back(self, name):
        """The card's preview played through an OfflineAudioContext."""
        return self.page.evaluate(f"""(async () => {{
            const buffer = logtoevtPreview('{name}');
            const context = new OfflineAudioContext(1, buffer.length, buffer.sampleRate);
            const source = context.createBufferSource();
            source.buffer = buffer;
            source.connect(context.destination);
            source.start();
            const heard = (await context.startRendering()).getChannelData(0);
            let sum = 0, peak = 0;
            for (const x of heard) {{ sum += x * x; peak = Math.max(peak, Math.abs(x)); }}
            return {{seconds: heard.length / buffer.sampleRate, rms: Math.sqrt(sum / heard.length), peak}};
        }})()""")

    def test_narrow_screen_keyboard_and_offline(self):
        song = self.make_song("song.log", "64K", 3)
        self.page.set_width(320, 640)
        # once loaded, the page works without its server
        server = browser.StaticServer(SITE)
        self.origin = server.url
        self.origins += (server.url,)
        self.page.goto(self.origin)
        self.page.wait_for("'ready' in document.documentElement.dataset")
        server.close()
        # dropped on the page rather than chosen, with a folder
        folder = self.path("a folder")
        os.makedirs(folder, exist_ok=True)
        data = {"items": [], "files": [song, folder], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.page.send("Input.dispatchDragEvent", {"type": kind, "x": 160, "y": 300, "data": data})
        self.page.wait_for(f"{card('song.log')} && {card('a folder')} && {ALL_DONE}")
        # the folder refused as the command line refuses it
        status, _, said, _ = command_line(folder, self.dir)
        self.assertEqual(status, 1)
        shown = self.page.evaluate(f"[{card('a folder')}.className, {card('a folder')}.querySelector('.message').textContent]")
        self.assertIn("failed", shown[0])
        self.assertEqual(said, [f"logtoevt: a folder: {shown[1]}"])
        self.assertLessEqual(self.page.evaluate("document.documentElement.scrollWidth"), 320)
        # the picture's smallest labels (10 units of its drawing) stay readable: it scrolls within its figure
        shown = self.page.evaluate(f"""(svg => svg.getBoundingClientRect().width / svg.viewBox.baseVal.width * 10)(
            {card('song.log')}.querySelector('svg'))""")
        self.assertGreaterEqual(shown, 8, "the picture's labels are too small to read at 320 pixels")
        self.assertGreaterEqual(self.page.evaluate(f"{SMALLEST_LABEL}({card('song.log')})"), 11)
        # the table and the picture are cut at the right: the fade there says they scroll
        self.assertEqual(self.page.evaluate(f"{SCROLL_CUES}({card('song.log')})"),
                         {"table-scroll": [False, True], "picture-scroll": [False, True]})
        self.page.evaluate(f"(f => f.scrollLeft = f.scrollWidth)({card('song.log')}.querySelector('.table-scroll'))")
        self.page.wait_for(f"{SCROLL_CUES}({card('song.log')})['table-scroll'].join() === 'true,false'")
        # Tab walks through all that can be used
        reached = []
        for _ in range(12):
            self.press_key("Tab", 9)
            reached.append(self.page.evaluate("""(e => e.id || e.className || e.type)(document.activeElement)"""))
        for hook in ("logs", "play", "checkbox", "download"):
            self.assertIn(hook, reached)
        # a reader of the screen hears which file a card (and its Play) is for
        tree = self.page.send("Accessibility.getFullAXTree")["nodes"]
        named = [n.get("name", {}).get("value") for n in tree if n.get("role", {}).get("value") == "article"]
        self.assertEqual(sorted(named), ["a folder", "song.log"])
        # and what it gives works offline too
        _, expected, _, _ = command_line(song, self.dir)
        self.assertEqual(self.download("song.log")[1], expected)

    def test_large_log_converts_in_bounded_memory(self):
        # a log of samples, and one of FM alone, whose stream is the largest for its size
        for kind in ("music", "fm"):
            with self.subTest(kind=kind):
                self.page.goto(self.origin)
                self.page.wait_for("'ready' in document.documentElement.dataset")
                self.convert_large_log(kind, kind == "music")

    def convert_large_log(self, kind, with_gone):
        big = self.path("big.log")
        subprocess.run([program("loggen"), kind, "256M", "7", big], check=True)
        gone = self.write("gone.log", bytes([0, 0, 0]))
        _, expected, _, _ = command_line(big, self.dir)
        expected_hash = hashlib.sha256(expected).hexdigest()
        before = self.browser.renderer_memory()
        self.page.set_files("#logs", [big, gone] if with_gone else [big])
        os.remove(gone)  # read after the large one: by then it is gone
        progress, peak = [], before
        deadline = time.monotonic() + 300
        while not self.page.evaluate(f"{card('big.log')} && !{card('big.log')}.matches('.waiting, .converting')"):
            value = self.page.evaluate(f"{card('big.log')} ? {card('big.log')}.querySelector('progress').value : 0")
            if not progress or value != progress[-1]:
                progress.append(value)
                if 0 < value < 1:
                    self.assertEqual(self.page.evaluate(f"{EMPTY_BOXES}({card('big.log')})"), [])
            peak = max(peak, self.browser.renderer_memory())
            self.assertLess(time.monotonic(), deadline, "the large log did not finish converting")
            time.sleep(0.02)
        # the picture and the notes too, made from the stream in the other worker
        while not self.page.evaluate(ALL_DONE):
            peak = max(peak, self.browser.renderer_memory())
            self.assertLess(time.monotonic(), deadline, "the large log's picture was not drawn")
            time.sleep(0.02)
        wasm = int(self.page.evaluate(f"{card('big.log')}.dataset.memory"))
        grown = (peak - before) / (1 << 20)
        print(f"256 MiB {kind} log: progress {len(progress)} values, renderer processes grew {grown:.0f} MiB, "
              f"module memory {wasm / (1 << 20):.0f} MiB", file=sys.stderr)
        self.assertGreaterEqual(len(progress), 4, f"the progress bar did not move: {progress}")
        self.assertEqual(progress, sorted(progress))
        self.assertLess(grown, 160, "the page held on to the log")
        self.assertLess(wasm, 160 << 20)
        got_hash = self.page.evaluate(f"{STREAM_HASH}({card('big.log')})", timeout=120)
        self.assertEqual(got_hash, expected_hash)
        # and saved as a person saves it
        saved, got = self.download("big.log")
        self.assertEqual(saved, "big.evt")
        self.assertTrue(got == expected, "the downloaded stream of the large log differs from the command line's")
        os.remove(big)
        os.remove(os.path.join(self.downloads, saved))
        if not with_gone:
            return
        # the file that vanished before it was read
        failed = self.page.evaluate(f"[{card('gone.log')}.className, {card('gone.log')}.querySelector('.message').textContent]")
        self.assertIn("failed", failed[0])
        self.assertEqual(self.page.evaluate(f"{EMPTY_BOXES}({card('gone.log')})"), [])
        status, _, said, _ = command_line(gone, self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(said, [f"logtoevt: gone.log: {failed[1]}"])
        self.assertEqual(self.page.evaluate(f"{card('gone.log')}.querySelector('a.download').href"), "")

    def test_any_number_of_disk_files_in_turns(self):
        # a session's 120 files from disk, chosen 24 at a time, each turn once the last has converted
        # and its notes were asked for too (the page then holds two Blobs a card)
        logs = []
        for turn in range(5):
            chosen = [self.make_song(f"turn{turn}-{i:02}.log", "6K", 100 + turn * 24 + i) for i in range(24)]
            logs += chosen
            self.page.set_files("#logs", chosen)
            # each card's notes asked for as soon as it offers them, while the next log is read
            self.page.wait_for(f"""(() => {{ const links = [...document.querySelectorAll('.result a.download-midi')];
                links.filter(a => a.textContent && !a.href && !a.ariaBusy).forEach(a => a.click());
                return links.length === {len(logs)} && links.every(a => a.href) && {ALL_DONE}; }})()""",
                               timeout=300, interval=0.01)
        shown = self.page.evaluate("""(async () => Promise.all([...document.querySelectorAll('.result')].map(
            async (c) => { const link = c.querySelector('a.download');
              if (!link.href) return [c.dataset.name, c.className, c.querySelector('.message').textContent];
              const bytes = await (await fetch(link.href)).arrayBuffer();
              return [c.dataset.name, [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
                .map(b => b.toString(16).padStart(2, '0')).join('')]; })))()""", timeout=120)
        expected = [[os.path.basename(log), hashlib.sha256(command_line(log, self.dir)[1]).hexdigest()]
                    for log in logs]
        self.assertEqual(shown, expected)

    def test_a_read_that_stalls_fails_its_card(self):
        # a file on a device that stops answering after its first 64 KiB
        mount = self.path("stuck")
        os.mkdir(mount)
        server = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "stuck_file_system.py"),
                                   "-f", mount], stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(mount, "stuck.log")):
                if server.poll() is not None or time.monotonic() > deadline:
                    self.skipTest(f"FUSE cannot mount here: {server.stderr.read().decode().strip()}")
                time.sleep(0.05)
            song = self.make_song("after.log", "32K", 41)
            self.page.set_files("#logs", [os.path.join(mount, "stuck.log"), song])
            # the card fails in words, and the next log converts
            self.page.wait_for(f"document.querySelectorAll('.result').length === 2 && {ALL_DONE}", timeout=120)
            shown = self.page.evaluate(f"(c => [c.className, c.querySelector('.message').textContent, "
                                       f"c.querySelector('a.download').href])({card('stuck.log')})")
            self.assertIn("failed", shown[0])
            self.assertEqual(shown[1], "stuck.log failed: nothing came from the file for 30 s")
            self.assertEqual(shown[2], "")
            _, expected, _, _ = command_line(song, self.dir)
            self.assertTrue(self.download("after.log")[1] == expected)
        finally:
            # the reads still waiting end with the file system
            subprocess.run(["fusermount3", "-u", "-z", mount], stderr=subprocess.DEVNULL)
            server.kill()
            server.wait()
            server.stderr.close()

    def test_any_name_gives_a_full_card(self):
        song = self.make_song("plain.log", "48K", 21)
        _, expected, _, _ = command_line(song, self.dir)
        with open(song, "rb") as f:
            data = base64.b64encode(f.read()).decode()
        # on disk: the two noncharacters at the end of the first plane
        on_disk = [self.write(name, base64.b64decode(data)) for name in ("a\ufffeb.log", "c\uffffd.log")]
        self.page.set_files("#logs", on_disk)
        # and, as only a File made in the page can be named, a NUL and lone surrogates, dropped on the page
        made = ["e\x00f.log", "g\ud800h.log", "\udc00i.log"]
        self.page.evaluate(f"""(() => {{ const bytes = Uint8Array.from(atob({json.dumps(data)}), c => c.charCodeAt(0));
            const transfer = new DataTransfer();
            for (const name of {json.dumps(made)}) transfer.items.add(new File([bytes], name));
            document.dispatchEvent(new DragEvent('drop', {{dataTransfer: transfer, bubbles: true}})); }})()""")
        # a File's name is a string of whole characters: a lone surrogate in it becomes the replacement character
        names = [os.path.basename(log) for log in on_disk] + [re.sub("[\ud800-\udfff]", "\ufffd", n) for n in made]
        self.page.wait_for(f"document.querySelectorAll('.result').length === {len(names)} && {ALL_DONE}")
        for name in names:
            with self.subTest(name=ascii(name)):
                shown = self.page.evaluate(f"""(c => ({{failed: c.classList.contains('failed'),
                    svg: !!c.querySelector('svg'), parsed: !c.querySelector('parsererror'),
                    title: c.querySelector('svg text').textContent, heading: c.querySelector('.name').textContent,
                    saveAs: c.querySelector('a.download').download, empty: {EMPTY_BOXES}(c),
                    notesAs: c.querySelector('a.download-midi').download}}))({card(name)})""")
                self.assertFalse(shown["failed"])
                self.assertTrue(shown["svg"] and shown["parsed"], "the card has no picture")
                self.assertEqual(shown["heading"], name)
                # the title whole, with the replacement character for what XML has no place for
                shown_name = re.sub("[\x00\ufffe\uffff]", "\ufffd", os.path.splitext(name)[0] + ".evt")
                self.assertEqual(shown["title"], shown_name)
                self.assertEqual(shown["empty"], [])
                self.assertEqual(shown["notesAs"], os.path.splitext(name)[0] + ".mid")
                self.assertEqual(self.page.evaluate(f"logtoevtReport({json.dumps(name)}).status"), "converted")
                got = self.page.evaluate(f"""(async () => btoa(String.fromCharCode(...new Uint8Array(await (await
                    fetch({card(name)}.querySelector('a.download').href)).arrayBuffer()))))()""")
                self.assertTrue(base64.b64decode(got) == expected, "the stream differs from the command line's")

    def test_a_chooser_value_that_is_no_five_channels_fails_the_card(self):
        song = self.make_song("song.log", "32K", 4)
        # the chooser's value edited, as a person can in the browser's tools
        for value in ("1,2,3,4,5,6", "1,2,3,4", "1,2,3,3,5", "1,2,3,4,7", "1,2,3,4,x"):
            with self.subTest(value=value):
                self.page.goto(self.origin)
                self.page.evaluate(f"(s => s.options[s.selectedIndex].value = {json.dumps(value)})("
                                   "document.getElementById('channels'))")
                self.page.set_files("#logs", [song])
                self.page.wait_for(f"{card('song.log')} && {ALL_DONE}")
                shown = self.page.evaluate(f"""(c => [c.classList.contains('failed'),
                    c.querySelector('.message').textContent, c.querySelector('a.download').href])({card('song.log')})""")
                run = subprocess.run([program("logtoevt"), "--channels", value, song, self.path("x.evt")],
                                     capture_output=True)
                self.assertEqual(run.returncode, 2)
                said = run.stderr.decode().splitlines()[0]
                self.assertEqual(shown, [True, "FM channels of voices 1 to 5: " +
                                         said.removeprefix("logtoevt: --channels: "), ""])

    def test_changing_the_channels_converts_every_card_again(self):
        logs = [self.make_song("first.log", "160K", 31), self.make_song("second.log", "96K", 32)]
        self.page.set_files("#logs", logs)
        self.page.wait_for(f"document.querySelectorAll('.result').length === 2 && {ALL_DONE}")
        # while the first plays
        self.page.evaluate(f"{card('first.log')}.querySelector('button.play').click()")
        self.page.wait_for(f"{card('first.log')}.dataset.previewSeconds")
        self.page.evaluate("""(s => { s.value = '6,2,3,4,5'; s.dispatchEvent(new Event('change')); })(
            document.getElementById('channels'))""")
        self.page.wait_for(f"""document.querySelectorAll('.result').length === 2 && {ALL_DONE}
            && [...document.querySelectorAll('.result')].every(c => c.querySelector('.stats dd')
            && [...c.querySelectorAll('.stats dt')].some(dt => dt.textContent === 'channels'
            && dt.nextElementSibling.textContent === '6,2,3,4,5'))""")
        self.assertEqual(self.page.evaluate("[...document.querySelectorAll('.result')].map(c => c.dataset.name)"),
                         ["first.log", "second.log"])
        self.assertEqual(self.page.evaluate("document.querySelectorAll('button.play[aria-pressed=\"true\"]').length"), 0)
        for log in logs:
            name = os.path.basename(log)
            with self.subTest(log=name):
                _, expected, _, budget = command_line(log, self.dir, ["--channels", "6,2,3,4,5"])
                self.assertEqual(self.page.evaluate(f"logtoevtReport({json.dumps(name)}).channels"), budget["channels"])
                self.assertEqual(self.page.evaluate(f"{card(name)}.querySelectorAll('svg').length"), 1)
                self.assertEqual(self.page.evaluate(f"{card(name)}.querySelectorAll('.voices input').length"), 5)
                self.assertTrue(self.download(name)[1] == expected, "the stream differs from the command line's")

    def test_play_and_the_download_in_the_cards_first_screen(self):
        song = self.make_song("song.log", "320K", 3)
        for width, height in ((1280, 900), (360, 800)):
            with self.subTest(screen=f"{width}x{height}"):
                self.page.set_width(width, height)
                self.page.goto(self.origin)
                self.page.set_files("#logs", [song])
                self.page.wait_for(f"{card('song.log')} && {ALL_DONE}")
                # the card scrolled to the top of the screen, as a person scrolls to it
                shown = self.page.evaluate(f"""(c => {{ c.scrollIntoView({{block: 'start'}});
                    const top = c.getBoundingClientRect().top;
                    const bottom = (s) => c.querySelector(s).getBoundingClientRect().bottom - top;
                    return {{play: bottom('button.play'), download: bottom('a.download'),
                      picture: c.querySelector('svg').getBoundingClientRect().top - top, screen: innerHeight}};
                    }})({card('song.log')})""")
                self.assertLessEqual(shown["play"], shown["screen"])
                self.assertLessEqual(shown["download"], shown["screen"])
                self.assertLessEqual(shown["play"], shown["picture"])
                self.assertLessEqual(shown["download"], shown["picture"])


def main():
    global BUILD_DIR, SITE, SCREENSHOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="a native build with logtoevt and loggen")
    parser.add_argument("--site", required=True, help="the web build's site folder")
    parser.add_argument("--screenshot", help="a PNG of the first screen of the page with a song loaded")
    args, rest = parser.parse_known_args()
    BUILD_DIR, SITE, SCREENSHOT = os.path.abspath(args.build_dir), os.path.abspath(args.site), args.screenshot
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
