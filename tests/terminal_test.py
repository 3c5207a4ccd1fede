"""The dialogue on a real terminal: the program runs on a pseudo-terminal,
keys are typed one at a time as a person types them, and the screen is read
back through a small terminal emulator."""

import errno
import fcntl
import os
import platform
import pty
import re
import resource
import select
import signal
import stat
import struct
import subprocess
import termios
import time
import tty

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS


ENTER = "\r"
BACKSPACE = "\x7f"
CTRL_C = "\x03"
LEFT, RIGHT = "\x1b[D", "\x1b[C"
HOME, END, DELETE = "\x1b[H", "\x1b[F", "\x1b[3~"
TAB = "\t"
CTRL_A, CTRL_D, CTRL_E, CTRL_K, CTRL_U, CTRL_W = "\x01", "\x04", "\x05", "\x0b", "\x15", "\x17"
KEY_PROMPT = "Hit any key to return to system"
TIMEOUT = 120  # seconds for anything the program is waited for: a bound for a hang, not a speed



class Screen:
    """Just enough of a VT100-style terminal: printing with deferred wrap at
    the right margin, CR, LF, BS, BEL, cursor moves, erase in line/display.
    Rows that scroll off the top are kept, so the whole session can be read."""

    def __init__(self, rows, cols):
        self.rows, self.cols = rows, cols
        self.grid = [[" "] * cols for _ in range(rows)]
        self.scrolled = []
        self.row = self.col = 0
        self.wrap_pending = False
        self.bells = 0
        self._pending = b""

    def feed(self, data):
        data = self._pending + data
        self._pending = b""
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1B:
                m = re.compile(rb"\x1b\[([0-9;]*)([@-~])").match(data, i)
                if m is None:
                    if len(data) - i < 16 and re.compile(rb"\x1b(\[[0-9;]*)?$").match(data, i):
                        self._pending = data[i:]  # the rest comes with the next read
                        return
                    i += 1
                    continue
                self._control(m.group(2).decode(), [int(p) if p else 0 for p in m.group(1).split(b";")])
                i = m.end()
                continue
            if b >= 0x80:
                n = 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                if len(data) - i < n:
                    self._pending = data[i:]
                    return
                self._put(data[i:i + n].decode("utf-8", "replace"))
                i += n
                continue
            self._byte(b)
            i += 1

    def _byte(self, b):
        if b == 0x0D:
            self.col, self.wrap_pending = 0, False
        elif b == 0x0A:
            self._line_feed()
        elif b == 0x08:
            self.col, self.wrap_pending = max(0, self.col - 1), False
        elif b == 0x07:
            self.bells += 1
        elif b >= 0x20:
            self._put(chr(b))

    def _put(self, ch):
        if self.wrap_pending:
            self.col, self.wrap_pending = 0, False
            self._line_feed()
        self.grid[self.row][self.col] = ch
        if self.col == self.cols - 1:
            self.wrap_pending = True
        else:
            self.col += 1

    def _line_feed(self):
        self.wrap_pending = False
        if self.row == self.rows - 1:
            self.scrolled.append(self.grid.pop(0))
            self.grid.append([" "] * self.cols)
        else:
            self.row += 1

    def _control(self, final, params):
        n = max(1, params[0])
        self.wrap_pending = False
        if final == "A":
            self.row = max(0, self.row - n)
        elif final == "B":
            self.row = min(self.rows - 1, self.row + n)
        elif final == "C":
            self.col = min(self.cols - 1, self.col + n)
        elif final == "D":
            self.col = max(0, self.col - n)
        elif final == "K":
            self.grid[self.row][self.col:] = [" "] * (self.cols - self.col)
        elif final == "J":
            self.grid[self.row][self.col:] = [" "] * (self.cols - self.col)
            for r in range(self.row + 1, self.rows):
                self.grid[r] = [" "] * self.cols

    def lines(self):
        rows = ["".join(r).rstrip() for r in self.scrolled + self.grid]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def text(self):
        return "\n".join(self.lines())

    def shows(self, text):
        """True when a row holds `text`, trailing blanks included."""
        return any(text in "".join(r) for r in self.scrolled + self.grid)

    def cursor(self):
        """Cursor row (counted over the whole session) and column."""
        return len(self.scrolled) + self.row, self.col


def sleeping(pid):
    """True while the process sleeps, waiting for something (state S)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "S"
    except (OSError, IndexError):
        return False


def blocked_in_read(pid):
    """True while the process sits in a read system call and sleeps there:
    a read that has bytes to take does not sleep."""
    current = e2e.system_call(pid)
    if current is None:
        return None
    return current in e2e.SYSTEM_CALLS.get(platform.machine(), {}).get("read", ()) and sleeping(pid)


def waiting_for_input(pid):
    """True while the process waits for its input: in a read, or in poll (a
    pipe is waited on with poll before it is read)."""
    current = e2e.system_call(pid)
    if current is None:
        return None
    known = e2e.SYSTEM_CALLS.get(platform.machine(), {})
    return current in known.get("read", ()) or current in known.get("poll", ())


class TerminalRun:
    """The converter on a fresh pseudo-terminal of its own."""

    def __init__(self, cwd, rows=24, cols=80, stdout_file=None, stdin_file=None):
        self.screen = Screen(rows, cols)
        self.raw = b""
        self.status = None
        # the terminal's settings are read before the program starts: once it
        # runs it may already have put the terminal into its mode of keys
        go_ahead, go = os.pipe()
        pid, fd = pty.fork()
        if pid == 0:
            os.close(go)
            os.read(go_ahead, 1)
            os.close(go_ahead)
            self._child(cwd, rows, cols, stdout_file, stdin_file)
        os.close(go_ahead)
        self.pid, self.fd = pid, fd
        os.set_blocking(fd, False)
        self.initial_settings = termios.tcgetattr(fd)
        os.write(go, b"!")
        os.close(go)

    @staticmethod
    def _child(cwd, rows, cols, stdout_file, stdin_file):
        try:
            os.chdir(cwd)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
                signal.signal(sig, signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if stdout_file is not None:
                out = os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(out, 1)
            if stdin_file is not None:
                os.dup2(os.open(stdin_file, os.O_RDONLY), 0)
            program = e2e.program()
            os.execv(program, [program])
        finally:
            os._exit(127)

    def pump(self, seconds):
        """Reads what the program writes for up to `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return
            try:
                data = os.read(self.fd, 65536)
            except OSError as e:
                if e.errno == errno.EIO:  # the program has gone and its output is read
                    return
                if e.errno == errno.EAGAIN:
                    continue
                raise
            if not data:
                return
            self.raw += data
            self.screen.feed(data)

    def expect(self, text, timeout=TIMEOUT):
        """Waits until the screen shows `text`."""
        deadline = time.monotonic() + timeout
        while not self.screen.shows(text):
            if time.monotonic() > deadline:
                raise AssertionError(f"screen never showed {text!r}:\n{self.screen.text()}")
            self.pump(0.05)

    def type(self, *keys):
        """Types each key (a character or the sequence a key sends) on its own."""
        for key in keys:
            for k in ([key] if key.startswith("\x1b") else list(key)):
                os.write(self.fd, k.encode())
                self.pump(0.005)

    def settings(self):
        return termios.tcgetattr(self.fd)

    def wait_for_keys_mode(self, timeout=TIMEOUT):
        """Waits until the program reads the terminal key by key, as it does
        while it reads an answer."""
        deadline = time.monotonic() + timeout
        while self.settings()[3] & termios.ICANON:
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never left line mode:\n" + self.screen.text())
            self.pump(0.01)

    def alive(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is None

    def wait_for_read(self, timeout=TIMEOUT):
        """Waits until the program blocks reading the terminal: after the key
        prompt's pause, a key typed is the key it waits for."""
        deadline = time.monotonic() + timeout
        while self.alive():
            state = blocked_in_read(self.pid)
            if state is None:  # no way to look: a pause well past the prompt's
                self.pump(1.0)
                return
            if state:
                return
            if time.monotonic() > deadline:
                raise AssertionError("the program never waited for a key:\n" + self.screen.text())
            self.pump(0.02)
        raise AssertionError("the program ended instead of waiting for a key:\n" + self.screen.text())

    def waits(self):
        """How often the program has waited so far (its voluntary context switches)."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    return int(line.split()[1])
        return 0

    def wait_to_wait_again(self, waits, timeout=TIMEOUT):
        """Waits until the program, which had waited `waits` times, has woken
        for what was typed and waits for input again; fails if it ends."""
        deadline = time.monotonic() + timeout
        while True:
            if not self.alive():
                raise AssertionError("the program ended:\n" + self.screen.text())
            if self.waits() > waits and waiting_for_input(self.pid):
                return
            if time.monotonic() > deadline:
                raise AssertionError("the program never waited again:\n" + self.screen.text())
            self.pump(0.01)

    def wait_exit(self, timeout=TIMEOUT):
        """Waits for the end of the program and returns its wait status."""
        deadline = time.monotonic() + timeout
        while self.alive():
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
                raise AssertionError("the program did not end:\n" + self.screen.text())
            self.pump(0.02)
        self.pump(0.05)
        return self.status

    def close(self):
        if self.alive():
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


class TerminalTest(e2e.ScratchTest):
    def start(self, **kwargs):
        run = TerminalRun(self.dir, **kwargs)
        self.addCleanup(run.close)
        run.expect("infile ? ")
        return run

    def answer(self, run, prompt, *keys):
        run.expect(prompt)
        run.wait_for_keys_mode()
        run.type(*keys)

    def finish(self, run):
        """The program ends with status 0 and leaves the terminal as it found it."""
        status = run.wait_exit()
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"wait status {status}")
        self.assertEqual(run.settings(), run.initial_settings)

    def press_key_at_prompt(self, run):
        run.expect(KEY_PROMPT)
        run.wait_for_read()
        self.assertTrue(run.alive())
        run.type("k")
        self.finish(run)

    def files(self):
        return sorted(os.listdir(self.dir))

    def assertShown(self, run, look, expected, timeout=TIMEOUT):
        """Waits for the program to catch up with the keys typed, until
        look() gives what is expected, or the time is up."""
        deadline = time.monotonic() + timeout
        while look() != expected and time.monotonic() < deadline:
            run.pump(0.01)
        self.assertEqual(look(), expected, run.screen.text())

    def test_whole_run_and_its_screen(self):
        self.write("song.log", WORKED_EXAMPLE)
        run = self.start()
        self.assertEqual(run.screen.text(), "\ninfile ?")
        self.assertEqual(run.screen.cursor(), (1, 9))
        self.answer(run, "infile ? ", "song.log", ENTER)
        self.answer(run, "outfile ? ", "song.evt", ENTER)
        self.finish(run)
        self.assertEqual(run.screen.text(),
                         "\ninfile ? song.log\noutfile ? song.evt\n\nOpening files...\nConverting...")
        self.assertEqual(run.screen.cursor(), (7, 0))  # below the closing empty line
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
        self.assertEqual(run.screen.bells, 0)

    def test_editing_keys_change_the_name_that_is_opened(self):
        self.write("song.log", WORKED_EXAMPLE)
        cases = [
            ("backspace (DEL)", ["sonx", BACKSPACE, "g.log"]),
            ("backspace (^H)", ["sonx", "\b", "g.log"]),
            ("backspace in the middle", ["songx.log", LEFT, LEFT, LEFT, LEFT, BACKSPACE]),
            ("left, insert", ["song.lg", LEFT, "o"]),
            ("left, right, insert", ["song.g", LEFT, LEFT, RIGHT, "lo"]),
            ("home", ["ong.log", HOME, "s"]),
            ("home, end", ["ong.lo", HOME, "s", END, "g"]),
            ("delete", ["sxong.log", HOME, RIGHT, DELETE]),
            ("delete at the end does nothing", ["song.log", DELETE]),
            ("left at the start does nothing", ["ong.log", HOME, LEFT, "s"]),
            ("application-mode keys", ["ong.lo", "\x1bOD", "\x1bOH", "s", "\x1bOF", "\x1bOC", "g"]),
            ("VT home and end", ["ong.lo", "\x1b[1~", "s", "\x1b[4~", "g"]),
            ("rxvt home and end", ["ong.lo", "\x1b[7~", "s", "\x1b[8~", "g"]),
            ("modified arrows move too", ["song.lg", "\x1b[1;5D", "o"]),
            ("other keys are ignored", ["song", "\x1b[A", "\x1b[5~", "\x1a", ".log"]),
            ("Ctrl-A: to the start", ["ong.log", CTRL_A, "s"]),
            ("Ctrl-E: to the end", ["ong.lo", CTRL_A, "s", CTRL_E, "g"]),
            ("Ctrl-U erases the line", ["wrong.log", CTRL_U, "song.log"]),
            ("Ctrl-U erases before the cursor", ["xyzsong.log", HOME, RIGHT, RIGHT, RIGHT, CTRL_U]),
            ("Ctrl-K erases after the cursor", ["song.logxyz", LEFT, LEFT, LEFT, CTRL_K]),
            ("Ctrl-W erases a word at a time", ["a wrong name", CTRL_W, CTRL_W, CTRL_W, "song.log"]),
            ("Ctrl-D erases under the cursor", ["sxong.log", HOME, RIGHT, CTRL_D]),
            ("Ctrl-D at the end of a line does nothing", ["song.log", CTRL_D]),
            ("a character of two bytes", ["songé.log", LEFT, LEFT, LEFT, LEFT, BACKSPACE]),
        ]
        for what, keys in cases:
            with self.subTest(what):
                run = self.start()
                self.answer(run, "infile ? ", *keys, ENTER)
                self.answer(run, "outfile ? ", "out.evt", ENTER)
                self.finish(run)
                self.assertIn("\ninfile ? song.log\noutfile ? out.evt\n", run.screen.text())
                self.assertEqual(self.read("out.evt"), WORKED_EVENTS)
                self.assertEqual(self.files(), ["out.evt", "song.log"])
                os.remove(self.path("out.evt"))

    def test_erasing_keys_redraw_the_line(self):
        run = self.start()
        self.answer(run, "infile ? ", "my song.log")
        cases = [
            ([LEFT, LEFT, LEFT, LEFT, CTRL_K], "infile ? my song", 16),
            ([CTRL_W], "infile ? my ", 12),
            ([CTRL_A, "x", CTRL_E], "infile ? xmy ", 13),
            ([LEFT, CTRL_U], "infile ?  ", 9),
            ([CTRL_D, "a", TAB, "b", LEFT, LEFT], "infile ? a      b", 10),
        ]
        for keys, row, column in cases:
            with self.subTest(keys=keys):
                run.type(*keys)
                self.assertShown(run, lambda: (run.screen.lines()[1], run.screen.cursor()), (row.rstrip(), (1, column)))
        self.assertEqual(run.screen.bells, 0)

    def test_typed_tab_is_a_character_of_the_answer(self):
        # The answer skips blanks before the name and keeps the tabs in and
        # after it; a name with a tab is then refused when it is opened, as
        # the same answer from a script is. The screen shows a tab as spaces
        # up to the next multiple of 8 columns.
        self.write("song.log", WORKED_EXAMPLE)
        cases = [
            ("before the name", [TAB, "song.log"], "\tsong.log", "       song.log", None),
            ("in the name", ["a", TAB, "b"], "a\tb", "a      b", "Bad file name"),
            ("after the name", ["song.log", TAB], "song.log\t", "song.log", "Bad file name"),
            ("inserted", ["ab", LEFT, TAB], "a\tb", "a      b", "Bad file name"),
        ]
        for what, keys, answer, shown, failure in cases:
            with self.subTest(what):
                run = self.start()
                self.answer(run, "infile ? ", *keys, ENTER)
                self.answer(run, "outfile ? ", "out.evt", ENTER)
                self.assertShown(run, lambda: run.screen.lines()[1], "infile ? " + shown)
                scripted = e2e.run_dialogue([answer, "out.evt"], self.dir).stdout.decode()
                if failure is None:
                    self.finish(run)
                    self.assertEqual(self.read("out.evt"), WORKED_EVENTS)
                    self.assertNotIn(" in module ", scripted)
                    os.remove(self.path("out.evt"))
                    continue
                self.press_key_at_prompt(run)
                report = [line for line in run.screen.lines() if " in module " in line]
                self.assertEqual(len(report), 1, run.screen.text())
                self.assertTrue(report[0].startswith(failure + " in module LOGTOEVT"), report)
                self.assertIn("\n" + report[0] + "\n", scripted)
                self.assertEqual(self.files(), ["song.log"])

    def test_carriage_return_and_line_feed_are_one_line_end(self):
        self.write("song.log", WORKED_EXAMPLE)
        for how in ("pasted", "typed"):
            with self.subTest(how):
                run = self.start()
                run.wait_for_keys_mode()
                if how == "pasted":  # the terminal gets the whole text at once
                    os.write(run.fd, b"song.log\r\nout.evt\r\n")
                else:
                    self.answer(run, "infile ? ", "song.log", "\r", "\n")
                    self.answer(run, "outfile ? ", "out.evt", "\r", "\n")
                self.finish(run)
                self.assertEqual(run.screen.text(),
                                 "\ninfile ? song.log\noutfile ? out.evt\n\nOpening files...\nConverting...")
                self.assertEqual(self.read("out.evt"), WORKED_EVENTS)
                os.remove(self.path("out.evt"))

    def test_ctrl_d_on_an_empty_line_ends_nothing(self):
        # A console line ends only at Enter (or Ctrl-C): the dialogue goes on.
        self.write("song.log", WORKED_EXAMPLE)
        for what, keys in (("empty line", [CTRL_D]), ("line emptied", ["ab", BACKSPACE, BACKSPACE, CTRL_D])):
            with self.subTest(what):
                run = self.start()
                run.expect("infile ? ")
                run.wait_for_keys_mode()
                waits = run.waits()
                run.type(*keys)
                run.wait_to_wait_again(waits)  # the keys taken, the line still being read
                self.assertTrue(run.alive())
                self.answer(run, "infile ? ", "song.log", ENTER)
                self.answer(run, "outfile ? ", "out.evt", ENTER)
                run.wait_exit()
                self.assertEqual(self.read("out.evt"), WORKED_EVENTS)
                os.remove(self.path("out.evt"))
                self.assertEqual(self.files(), ["song.log"])

    def test_ctrl_d_ends_nothing_while_standard_output_is_a_file(self):
        # The answers are still typed on the console, in the terminal's own
        # line mode, where Ctrl-D on an empty line reads as no bytes: that is
        # no end of the console's input, and within a line it hands over
        # what was typed, which the answer goes on from
        self.write("song.log", WORKED_EXAMPLE)
        transcript = self.path("transcript.txt")
        run = TerminalRun(self.dir, stdout_file=transcript)
        self.addCleanup(run.close)
        for keys in ([CTRL_D], ["so", CTRL_D], [CTRL_D]):
            deadline = time.monotonic() + TIMEOUT
            while not waiting_for_input(run.pid):
                self.assertLess(time.monotonic(), deadline, "the answer was never read")
                run.pump(0.02)
            waits = run.waits()
            run.type(*keys)
            run.wait_to_wait_again(waits)
        run.type("ng.log", ENTER)
        run.type("out.evt", ENTER)
        self.finish(run)
        with open(transcript) as f:
            self.assertEqual(f.read(), "\ninfile ? song.log\noutfile ? out.evt\n\nOpening files...\nConverting...\n\n")
        self.assertEqual(self.read("out.evt"), WORKED_EVENTS)

    def test_long_line_wraps_and_edits_across_rows(self):
        name = "a-name-that-is-longer-than-the-terminal-is-wide.log"  # with the prompt: three rows of 20
        self.write(name, WORKED_EXAMPLE)
        run = self.start(cols=20)

        def rows(text):
            line = "infile ? " + text
            return [line[i:i + 20] for i in range(0, len(line), 20)]

        typo = name.replace("longer", "lunger").replace(".log", ".lgg")
        self.answer(run, "infile ? ", typo)
        self.assertShown(run, lambda: run.screen.lines()[1:], rows(typo))
        self.assertShown(run, run.screen.cursor, (4, 0))  # the full last row leaves the cursor on the next
        # up to the "u" on the second row, then to the end, and back into the third row
        run.type(HOME, *[RIGHT] * 16, DELETE, "o")
        self.assertShown(run, lambda: run.screen.lines()[2], rows(name)[1])
        self.assertShown(run, run.screen.cursor, (2, 6))
        run.type(END, LEFT, BACKSPACE, "o")
        self.assertShown(run, lambda: run.screen.lines()[1:], rows(name))
        self.assertShown(run, run.screen.cursor, (3, 19))
        run.type(END)
        self.assertShown(run, run.screen.cursor, (4, 0))
        run.type(ENTER)
        self.answer(run, "outfile ? ", "out.evt", ENTER)
        self.finish(run)
        self.assertEqual(self.read("out.evt"), WORKED_EVENTS)

    def test_line_that_fills_its_row_exactly(self):
        self.write("song.log", WORKED_EXAMPLE)
        run = self.start(cols=17)
        self.answer(run, "infile ? ", "song.log")  # with the prompt: 17 columns
        self.assertShown(run, run.screen.cursor, (2, 0))
        run.type(LEFT)
        self.assertShown(run, run.screen.cursor, (1, 16))
        run.type(RIGHT)
        self.assertShown(run, run.screen.cursor, (2, 0))
        run.type(ENTER)
        self.answer(run, "outfile ? ", "out.evt", ENTER)
        self.finish(run)
        self.assertEqual(run.screen.lines()[1:4], ["infile ? song.log", "outfile ? out.evt", ""])
        self.assertEqual(self.read("out.evt"), WORKED_EVENTS)

    def test_key_past_255_characters_is_refused_with_a_bell(self):
        name = "n" * 255
        run = self.start(cols=300)
        self.answer(run, "infile ? ", name)
        run.expect(name)
        self.assertEqual(run.screen.bells, 0)
        for keys in (["x"], [HOME, "x", END], ["é"]):
            with self.subTest(keys=keys):
                bells = run.screen.bells
                run.type(*keys)
                self.assertShown(run, lambda: run.screen.bells, bells + 1)
                self.assertShown(run, run.screen.cursor, (1, 9 + 255))
                self.assertEqual(run.screen.lines()[1], "infile ? " + name)
        run.type(BACKSPACE, "y")  # a line of 255 again: taken
        self.assertShown(run, lambda: run.screen.lines()[1], "infile ? " + name[:-1] + "y")
        run.type(ENTER)
        self.answer(run, "outfile ? ", "out.evt", ENTER)
        self.finish(run)
        self.assertEqual(self.files(), [name[:-1] + "y", "out.evt"])  # the input was created empty

    def test_ctrl_c_at_either_prompt_breaks_after_the_typed_text(self):
        self.write("song.log", WORKED_EXAMPLE)
        cases = [
            ("first prompt", [], ["ab", LEFT], "\ninfile ? ab*Break*\n" + KEY_PROMPT),
            ("first prompt, empty line", [], [], "\ninfile ? *Break*\n" + KEY_PROMPT),
            ("second prompt", ["song.log", ENTER], ["out", HOME],
             "\ninfile ? song.log\noutfile ? out*Break*\n" + KEY_PROMPT),
        ]
        for what, first, keys, screen in cases:
            with self.subTest(what):
                run = self.start()
                if first:
                    self.answer(run, "infile ? ", *first)
                self.answer(run, "outfile ? " if first else "infile ? ", *keys, CTRL_C)
                self.press_key_at_prompt(run)
                self.assertEqual(run.screen.text(), screen)
                self.assertEqual(run.screen.cursor()[1], 0)
                self.assertEqual(self.files(), ["song.log"])

    def test_key_prompt_drops_typed_ahead_keys_and_waits_for_one_unechoed_key(self):
        self.write("song.log", WORKED_EXAMPLE)
        run = self.start()
        self.answer(run, "infile ? ", "song.log", ENTER)
        run.expect("outfile ? ")
        run.wait_for_keys_mode()
        os.write(run.fd, b"nofolder/x.evt\rqq")  # keys typed ahead of the failure
        run.expect(KEY_PROMPT)
        run.wait_for_read()  # asleep in its read: no typed-ahead key is left to take
        self.assertTrue(run.alive(), "a typed-ahead key ended the key prompt")
        run.type("z")
        self.finish(run)
        lines = run.screen.lines()
        self.assertRegex(lines[-3], r"^Path not found in module LOGTOEVT at address [0-9A-F]{4}:[0-9A-F]{4}$")
        self.assertEqual(lines[-2:], ["", KEY_PROMPT])
        self.assertEqual(run.screen.cursor(), (len(lines), 0))
        self.assertNotIn(b"z", run.raw.split(KEY_PROMPT.encode())[1])
        self.assertNotIn("qq", run.screen.text())

    def test_failure_report_with_key_prompt_only_on_the_terminal(self):
        for redirected in (False, True):
            with self.subTest(stdout_redirected=redirected):
                transcript = self.path("transcript.txt")
                run = TerminalRun(self.dir, stdout_file=transcript if redirected else None)
                self.addCleanup(run.close)
                if redirected:  # the prompts go to the file; the terminal echoes what is typed
                    run.type("so*ng.log", ENTER)
                else:
                    self.answer(run, "infile ? ", "so*ng.log", ENTER)
                if redirected:
                    run.type("x.evt", ENTER)
                    self.finish(run)
                    with open(transcript) as f:
                        out = f.read()
                    os.remove(transcript)
                else:
                    self.answer(run, "outfile ? ", "x.evt", ENTER)
                    self.press_key_at_prompt(run)
                    out = run.screen.text() + "\n"
                report = r"\n\nBad file name in module LOGTOEVT at address [0-9A-F]{4}:[0-9A-F]{4}\n"
                expected = r"^\ninfile \? so\*ng\.log\noutfile \? x\.evt\n\nOpening files\.\.\." + report
                self.assertRegex(out, expected + (r"$" if redirected else r"\n" + KEY_PROMPT + r"\n$"))
                self.assertEqual(self.files(), [])

    def test_nothing_follows_break_when_the_console_is_redirected(self):
        # "*Break*" right after the text so far, and not even a line break
        # after it: that comes only with the key prompt, which a redirected
        # console does not show
        transcript = self.path("transcript.txt")
        run = TerminalRun(self.dir, stdout_file=transcript)
        self.addCleanup(run.close)
        run.type("song.log", ENTER)
        run.type("ou", CTRL_C)  # the terminal's own Ctrl-C, a SIGINT
        self.finish(run)
        with open(transcript) as f:
            self.assertEqual(f.read(), "\ninfile ? song.log\noutfile ? *Break*")
        # answers from a FIFO that stays open, the text on the terminal
        fifo = self.path("answers.fifo")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, writer)
        run = TerminalRun(self.dir, stdin_file=fifo)
        self.addCleanup(run.close)
        run.expect("infile ? ")
        deadline = time.monotonic() + TIMEOUT
        while not waiting_for_input(run.pid):
            self.assertLess(time.monotonic(), deadline, "the answer was never read")
            run.pump(0.02)
        os.kill(run.pid, signal.SIGINT)
        self.finish(run)
        self.assertEqual(run.screen.text(), "\ninfile ? *Break*")
        self.assertEqual(run.screen.cursor(), (1, len("infile ? *Break*")))
        self.assertEqual(self.files(), ["answers.fifo", "transcript.txt"])

    def test_key_past_255_characters_beeps_while_standard_output_is_a_file(self):
        # the terminal takes the line as a whole; each character past the
        # 255th is refused with a beep, on the terminal, where the person
        # typing hears it, and in the transcript after the echoed answer
        transcript = self.path("transcript.txt")
        run = TerminalRun(self.dir, stdout_file=transcript, cols=400)
        self.addCleanup(run.close)
        run.type("n" * 300, ENTER)
        run.type("out.evt", ENTER)
        self.finish(run)
        self.assertEqual(run.screen.bells, 45)
        with open(transcript) as f:
            self.assertEqual(f.read(), "\ninfile ? " + "n" * 255 + "\a" * 45 +
                             "\noutfile ? out.evt\n\nOpening files...\nConverting...\n\n")
        self.assertEqual(self.files(), ["n" * 255, "out.evt", "transcript.txt"])  # the input was created empty

    def test_console_output_file_as_the_output_is_refused(self):
        # the output named as the file that the dialogue's text goes to:
        # refused before anything is written, so no event lands among the
        # text, and the file is not emptied
        self.write("song.log", WORKED_EXAMPLE)
        for name in ("/dev/stdout", "transcript.txt"):
            with self.subTest(name=name):
                transcript = self.path("transcript.txt")
                run = TerminalRun(self.dir, stdout_file=transcript)
                self.addCleanup(run.close)
                run.type("song.log", ENTER)
                run.type(name, ENTER)
                self.finish(run)
                with open(transcript) as f:
                    self.assertEqual(f.read(), f"\ninfile ? song.log\noutfile ? {name}\n\nOpening files...\n\n"
                                     "Path/File access error in module LOGTOEVT at address 1100:00E2\n")
                self.assertNotIn(KEY_PROMPT, run.screen.text())
                self.assertEqual(self.files(), ["song.log", "transcript.txt"])

    def test_terminal_as_the_output_is_refused(self):
        # the event stream is binary: on the screen its bytes would be taken
        # for text and control sequences, in among the dialogue's own text
        self.write("song.log", WORKED_EXAMPLE)
        for name in ("/dev/stdout", "/proc/self/fd/1", "/dev/tty"):
            with self.subTest(name=name):
                run = self.start()
                self.answer(run, "infile ? ", "song.log", ENTER)
                self.answer(run, "outfile ? ", name, ENTER)
                self.press_key_at_prompt(run)
                self.assertEqual(run.screen.text(), f"\ninfile ? song.log\noutfile ? {name}\n\nOpening files...\n\n"
                                 "Path/File access error in module LOGTOEVT at address 1100:00C2\n\n" + KEY_PROMPT)
                self.assertNotIn(WORKED_EVENTS[:3], run.raw)
                self.assertEqual(self.files(), ["song.log"])

    def test_another_terminal_takes_the_stream(self):
        # a terminal that is not the console's (here another pty; a serial
        # line to a hardware player alike) is a destination as a file is
        self.write("song.log", WORKED_EXAMPLE)
        player, line = os.openpty()
        self.addCleanup(os.close, player)
        self.addCleanup(os.close, line)
        tty.setraw(line)  # its bytes as they are, no line ends made of them
        run = self.start()
        self.answer(run, "infile ? ", "song.log", ENTER)
        self.answer(run, "outfile ? ", os.ttyname(line), ENTER)
        self.finish(run)
        received = b""
        while len(received) < len(WORKED_EVENTS) and select.select([player], [], [], TIMEOUT)[0]:
            received += os.read(player, 4096)
        self.assertEqual(received, WORKED_EVENTS)
        self.assertEqual(run.screen.text(), f"\ninfile ? song.log\noutfile ? {os.ttyname(line)}\n\n"
                         "Opening files...\nConverting...")
        self.assertEqual(self.files(), ["song.log"])

    def test_ctrl_c_while_reading_a_slow_input_keeps_every_event(self):
        fifo = self.path("song.fifo")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)  # the writer keeps it open: no end of input
        self.addCleanup(os.close, writer)
        os.write(writer, WORKED_EXAMPLE + bytes([1, 0xA4]))  # and half a record
        run = self.start()
        self.answer(run, "infile ? ", "song.fifo", ENTER)
        self.answer(run, "outfile ? ", "out.evt", ENTER)
        run.expect("Converting...")
        deadline = time.monotonic() + TIMEOUT
        while struct.unpack("i", fcntl.ioctl(writer, termios.FIONREAD, b"\0\0\0\0"))[0] or \
                waiting_for_input(run.pid) is False:
            self.assertLess(time.monotonic(), deadline, "the log was never read")
            run.pump(0.02)
        self.assertTrue(run.alive())
        run.type(CTRL_C)
        run.expect("*Break*")
        self.press_key_at_prompt(run)
        self.assertRegex(run.screen.text(), r"Converting\.\.\.\n\n(\^C)?\*Break\*\n" + KEY_PROMPT + "$")
        self.assertEqual(self.read("out.evt"), WORKED_EVENTS)

    def test_ctrl_c_while_converting_a_large_file_keeps_the_events_so_far(self):
        # Ctrl-C ends the run at the next block: the blocks already read are
        # converted, and the output holds the start of the whole conversion.
        subprocess.run([e2e.program("loggen"), "music", "256M", "3", self.path("song.log")], check=True)
        subprocess.run([e2e.program(), "song.log", "whole.evt"], cwd=self.dir, check=True)
        run = self.start()
        self.answer(run, "infile ? ", "song.log", ENTER)
        self.answer(run, "outfile ? ", "out.evt", ENTER)
        run.expect("Converting...")
        run.type(CTRL_C)
        run.expect("*Break*")
        self.press_key_at_prompt(run)
        self.assertRegex(run.screen.text(), r"Converting\.\.\.\n\n(\^C)?\*Break\*\n" + KEY_PROMPT + "$")
        out = self.read("out.evt")
        whole = self.read("whole.evt")
        self.assertLess(len(out), len(whole), "the conversion ran to its end")
        self.assertEqual(whole[:len(out)], out)

    def test_terminal_settings_come_back_when_a_signal_ends_the_program(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                run = self.start()
                self.answer(run, "infile ? ", "half")
                raw = run.settings()
                self.assertFalse(raw[3] & (termios.ICANON | termios.ECHO), "the line is not read key by key")
                os.kill(run.pid, sig)
                status = run.wait_exit()
                self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig, f"wait status {status}")
                self.assertEqual(run.settings(), run.initial_settings)

    def test_terminal_mode_is_the_terminals_own_during_the_conversion(self):
        fifo = self.path("song.fifo")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, writer)
        run = self.start()
        self.answer(run, "infile ? ", "song.fifo", ENTER)
        self.answer(run, "outfile ? ", "out.evt", ENTER)
        run.expect("Converting...")
        self.assertEqual(run.settings(), run.initial_settings)
        os.kill(run.pid, signal.SIGINT)
        self.press_key_at_prompt(run)


if __name__ == "__main__":
    e2e.main()
