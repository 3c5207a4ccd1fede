"""The console dialogue with standard input redirected, end to end."""

import os
import signal
import subprocess
import threading
import time

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS



class Dialogue(e2e.ScratchTest):
    def test_worked_example_converts_to_its_36_bytes(self):
        self.write("song.log", WORKED_EXAMPLE)
        r = e2e.run_dialogue(["song.log", "song.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
        self.assertEqual(r.stdout.decode(),
                         "\ninfile ? song.log\noutfile ? song.evt\n\nOpening files...\nConverting...\n\n")

    def test_redo_from_start_asks_again_with_question_mark_only(self):
        self.write("song.log", WORKED_EXAMPLE)
        r = e2e.run_dialogue(['"song.log" x', "song.log", "a,b", '"out put.evt"'], self.dir)
        self.assertEqual(r.stdout.decode(),
                         '\ninfile ? "song.log" x\nRedo from start\n? song.log\n'
                         'outfile ? a,b\nRedo from start\n? "out put.evt"\n\nOpening files...\nConverting...\n\n')
        self.assertEqual(self.read("out put.evt"), WORKED_EVENTS)

    def test_existing_output_is_emptied_first(self):
        self.write("song.log", WORKED_EXAMPLE)
        self.write("song.evt", b"\xff" * 100)
        e2e.run_dialogue(["song.log", "song.evt"], self.dir)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)

    def test_fifo_input_ends_when_its_writer_closes(self):
        os.mkfifo(self.path("song.fifo"))

        def feed():
            with open(self.path("song.fifo"), "wb") as f:
                f.write(WORKED_EXAMPLE)

        writer = threading.Thread(target=feed)
        writer.start()
        r = e2e.run_dialogue(["song.fifo", "song.evt"], self.dir, timeout=30)
        writer.join()
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)

    def test_fifo_output_waits_for_its_reader(self):
        # opened for writing alone, the FIFO waits for a reader, which then
        # gets every event; Ctrl-C while it waits is a break, with the input
        # closed and nothing written
        self.write("song.log", WORKED_EXAMPLE)
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        opened = "\ninfile ? song.log\noutfile ? out.fifo\n\nOpening files...\n"
        for interrupt, screen in ((False, opened + "Converting...\n\n"), (True, opened + "*Break*")):
            with self.subTest(interrupt=interrupt):
                p = subprocess.Popen([e2e.program()], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                try:
                    p.stdin.write(b"song.log\nout.fifo\n")
                    p.stdin.close()
                    e2e.wait_until(lambda: e2e.sits_in(p.pid, "open"), "waited for the FIFO's reader", p)
                    if interrupt:
                        p.send_signal(signal.SIGINT)
                    else:
                        with open(fifo, "rb") as reader:
                            self.assertEqual(reader.read(), WORKED_EVENTS)
                    self.assertEqual(p.wait(timeout=60), 0)
                    self.assertEqual((p.stdout.read().decode(), p.stderr.read()), (screen, b""))
                finally:
                    p.kill()
                    p.wait()
                    p.stdout.close()
                    p.stderr.close()
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.fifo", "song.log"])

    def test_missing_input_is_created_empty_and_gives_empty_stream(self):
        r = e2e.run_dialogue(["new.log", "new.evt"], self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("new.log"), b"")
        self.assertEqual(self.read("new.evt"), b"")

    def test_failures_report_and_exit_zero(self):
        self.write("song.log", WORKED_EXAMPLE)
        cases = [
            (["", "x.evt"], "Bad file name or number"),
            (["song.log", "nofolder/x.evt"], "Path not found"),
            (["song.log", "song.log"], "Path/File access error"),
            (["song.log", "/dev/full"], "Disk full"),
            (["so*ng.log", "x.evt"], "Bad file name"),
        ]
        for answers, message in cases:
            with self.subTest(answers=answers):
                r = e2e.run_dialogue(answers, self.dir)
                self.assertEqual(r.returncode, 0)
                out = r.stdout.decode()
                self.assertRegex(out, "\n\n" + message.replace("/", "/") + r" in module LOGTOEVT at address [0-9A-F]{4}:[0-9A-F]{4}\n$")
                self.assertNotIn("Hit any key", out)
        self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)

    def test_input_past_end_of_file(self):
        cases = [(b"", "? "), (b"song.log\n", "? "), (b"song.log\nout.evt", "? out.evt")]
        for data, last_prompt in cases:
            with self.subTest(data=data):
                r = e2e.run_dialogue(None, self.dir, stdin_bytes=data)
                self.assertEqual(r.returncode, 0)
                self.assertTrue(r.stdout.decode().endswith(
                    last_prompt + "\nInput past end of file in module LOGTOEVT at address 1000:0001\n"), r.stdout)

    def test_answers_ended_by_carriage_returns(self):
        self.write("song.log", WORKED_EXAMPLE)
        for ending in ("\r\n", "\r", "\n"):
            with self.subTest(ending=repr(ending)):
                os.makedirs(self.path("out"), exist_ok=True)
                data = f"song.log{ending}out/a.evt{ending}".encode()
                r = e2e.run_dialogue(None, self.dir, stdin_bytes=data)
                self.assertEqual(r.stdout.decode(), "\ninfile ? song.log\noutfile ? out/a.evt\n\n"
                                 "Opening files...\nConverting...\n\n")
                self.assertEqual(self.read("out/a.evt"), WORKED_EVENTS)


REPORT = " in module LOGTOEVT at address "


def long_log(frames):
    """A log whose every frame keys channels 1 to 5 on or off: six event bytes a frame."""
    log = bytearray()
    for i in range(frames):
        for field in (0, 1, 2, 4, 5):
            log += bytes([1, 0x28, (0xF0 if i % 2 == 0 else 0x00) | field])
        log.append(0)
    return bytes(log)
SESSION = "\ninfile ? song.log\noutfile ? {}\n\nOpening files...\n"


class DanglingLinks(e2e.ScratchTest):
    """A name that is a symbolic link to a missing file creates the link's target, as the command line does."""

    def test_link_to_a_missing_file_creates_its_target(self):
        link = os.path.join("links", "out.evt")
        cases = [
            # (what, the link's text, a second link, the file then created)
            ("beside the link", "target.evt", None, "links/target.evt"),
            ("in another folder, relative to the link's", "../outside/target.evt", None, "outside/target.evt"),
            ("absolute", "/outside/target.evt", None, "outside/target.evt"),
            ("through a second link", "second.evt", ("links/second.evt", "target.evt"), "links/target.evt"),
        ]
        for number, (what, text, second, created) in enumerate(cases):
            for mode in ("dialogue", "command line"):
                with self.subTest(what, mode=mode):
                    folder = self.path(f"{number}-{mode}")
                    for sub in ("links", "outside"):
                        os.makedirs(os.path.join(folder, sub))
                    with open(os.path.join(folder, "song.log"), "wb") as f:
                        f.write(WORKED_EXAMPLE)
                    os.symlink(folder + text if text.startswith("/") else text, os.path.join(folder, link))
                    if second:
                        os.symlink(second[1], os.path.join(folder, second[0]))
                    if mode == "dialogue":
                        r = e2e.run_dialogue(["song.log", link], folder)
                        self.assertEqual(r.stdout.decode(), SESSION.format(link) + "Converting...\n\n")
                    else:
                        r = subprocess.run([e2e.program(), "song.log", link], cwd=folder, capture_output=True)
                        self.assertEqual((r.returncode, r.stderr), (0, b""))
                    with open(os.path.join(folder, created), "rb") as f:
                        self.assertEqual(f.read(), WORKED_EVENTS)
                    self.assertTrue(os.path.islink(os.path.join(folder, link)))

    def test_input_link_to_a_missing_file_creates_an_empty_log(self):
        os.symlink("new.log", self.path("song.log"))
        r = e2e.run_dialogue(["song.log", "song.evt"], self.dir)
        self.assertEqual(r.stdout.decode(), SESSION.format("song.evt") + "Converting...\n\n")
        self.assertEqual((self.read("new.log"), self.read("song.evt")), (b"", b""))
        self.assertTrue(os.path.islink(self.path("song.log")))

    def test_link_into_a_missing_folder_is_path_not_found(self):
        self.write("song.log", WORKED_EXAMPLE)
        os.symlink("nofolder/target.evt", self.path("out.evt"))
        r = e2e.run_dialogue(["song.log", "out.evt"], self.dir)
        self.assertEqual(r.stdout.decode(),
                         SESSION.format("out.evt") + "\nPath not found" + REPORT + "1100:0032\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.evt", "song.log"])


class BreakWhenRedirected(e2e.ScratchTest):
    def test_nothing_follows_break(self):
        # Ctrl-C (SIGINT) while an answer is read from a pipe: "*Break*"
        # right after the text so far, and no line break after it, which
        # only the key prompt would bring
        self.write("song.log", WORKED_EXAMPLE)
        for typed, screen in ((b"", "\ninfile ? *Break*"),
                              (b"song.log\nou", "\ninfile ? song.log\noutfile ? ou*Break*")):
            with self.subTest(typed=typed):
                p = subprocess.Popen([e2e.program()], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                p.stdin.write(typed)
                p.stdin.flush()
                out = b""
                while out.count(b"? ") < typed.count(b"\n") + 1:
                    out += os.read(p.stdout.fileno(), 4096)
                # the answer's read waits, its standard input still open
                e2e.wait_until(lambda: e2e.sits_in(p.pid, "read"), "waited for the answer", p)
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=120)  # a bound for a hang, not a speed
                finally:
                    p.kill()
                    p.stdin.close()
                out += p.stdout.read()
                p.stdout.close()
                self.assertEqual((p.returncode, p.stderr.read()), (0, b""))
                p.stderr.close()
                self.assertEqual(out.decode(), screen)
                self.assertEqual(os.listdir(self.dir), ["song.log"])

    def test_ctrl_c_as_the_piped_answers_end_is_a_break(self):
        # Ctrl-C on `producer | logtoevt` ends the producer too: the pipe's
        # end and the interrupt come together. Every read of a pipe starts
        # late (a preloaded library), so both are there when the read comes.
        env = dict(os.environ, LD_PRELOAD=os.path.join(e2e.BUILD_DIR, "tests", "liblate_waits.so"))
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        with open(self.path("screen.txt"), "wb") as screen:
            p = subprocess.Popen([e2e.program()], cwd=self.dir, stdin=subprocess.PIPE, stdout=screen,
                                 stderr=subprocess.PIPE, env=env)
            try:
                e2e.wait_until(lambda: self.read("screen.txt") == b"\ninfile ? ", "asked for the input", p)
                p.stdin.close()
                p.send_signal(signal.SIGINT)
                self.assertEqual((p.wait(timeout=60), p.stderr.read()), (0, b""))
            finally:
                p.kill()
                p.wait()
                p.stderr.close()
        self.assertEqual(self.read("screen.txt"), b"\ninfile ? *Break*")
        self.assertEqual(os.listdir(self.dir), ["screen.txt"])

    def test_standard_input_that_cannot_be_read(self):
        # a folder as standard input: no end of input, but a read that fails
        os.mkdir(self.path("folder"))
        folder = os.open(self.path("folder"), os.O_RDONLY | os.O_DIRECTORY)
        try:
            r = subprocess.run([e2e.program()], cwd=self.dir, stdin=folder, capture_output=True, timeout=60)
        finally:
            os.close(folder)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout.decode(),
                         "\ninfile ? \nPath/File access error in module LOGTOEVT at address 1000:0002\n")
        self.assertEqual(os.listdir(self.dir), ["folder"])


class LongAnswers(e2e.ScratchTest):
    def test_characters_past_255_are_refused_each_with_a_beep(self):
        # the echo shows the line as it was taken, then a BEL for each key
        # refused; a character of two bytes that does not fit is refused whole
        cases = [
            ("255 characters", "n" * 255, "n" * 255, 0),
            ("256 characters", "n" * 256, "n" * 255, 1),
            ("300 characters", "n" * 300, "n" * 255, 45),
            ("a two-byte character at 255, then one byte", "n" * 254 + "éx", "n" * 254 + "x", 1),
            ("a two-byte character that fits", "n" * 253 + "é" + "x", "n" * 253 + "é", 1),
        ]
        self.write("song.log", WORKED_EXAMPLE)
        for what, answer, name, beeps in cases:
            with self.subTest(what):
                r = e2e.run_dialogue(["song.log", answer], self.dir)
                self.assertEqual(r.stdout.decode(), "\ninfile ? song.log\noutfile ? " + name + "\a" * beeps +
                                 "\n\nOpening files...\nConverting...\n\n")
                self.assertEqual(self.read(name), WORKED_EVENTS)
                os.remove(self.path(name))
        # a line that ends in the input's end is echoed the same way
        r = e2e.run_dialogue(None, self.dir, stdin_bytes=b"x" * 260)
        self.assertTrue(r.stdout.decode().startswith("\ninfile ? " + "x" * 255 + "\a" * 5 + "\nInput past end of file"),
                        r.stdout)


class ConsoleOutputAsOutput(e2e.ScratchTest):
    """A data file that is the file or pipe of the dialogue's own text or answers is refused before anything is
    written."""

    def refused(self, transcript_text, name):
        return (transcript_text + SESSION.format(name) + "\nPath/File access error" + REPORT + "1100:00E2\n")

    def test_console_files_as_the_input(self):
        # read after what the console has taken of the answers' pipe, the log
        # would lose its start without a word; the text's pipe, which the
        # program itself holds open, would be waited on for ever; the files
        # would give the answers or the text as a log
        self.write("song.log", WORKED_EXAMPLE)
        session = "\ninfile ? {}\noutfile ? out.evt\n\nOpening files...\n\nPath/File access error" + REPORT + \
            "1100:00E1\n"
        for name in ("/dev/stdin", "/proc/self/fd/0"):
            with self.subTest(name=name, answers="pipe, the log after them"):
                r = e2e.run_dialogue(None, self.dir, stdin_bytes=f"{name}\nout.evt\n".encode() + long_log(2000))
                self.assertEqual((r.returncode, r.stdout.decode()), (0, session.format(name)))
            with self.subTest(name=name, answers="file"):
                self.write("answers.txt", f"{name}\nout.evt\n".encode())
                with open(self.path("answers.txt"), "rb") as answers:
                    r = subprocess.run([e2e.program()], cwd=self.dir, stdin=answers, capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout.decode()), (0, session.format(name)))
        for name in ("/dev/stdout", "/proc/self/fd/1"):
            with self.subTest(name=name, text="pipe"):
                r = e2e.run_dialogue([name, "out.evt"], self.dir)
                self.assertEqual((r.returncode, r.stdout.decode()), (0, session.format(name)))
        for name in ("/dev/stdout", "transcript.txt"):
            with self.subTest(name=name, text="file"):
                with open(self.path("transcript.txt"), "wb") as out:
                    r = subprocess.run([e2e.program()], cwd=self.dir, input=f"{name}\nout.evt\n".encode(), stdout=out,
                                       timeout=60)
                self.assertEqual((r.returncode, self.read("transcript.txt").decode()), (0, session.format(name)))
        self.assertEqual(sorted(os.listdir(self.dir)), ["answers.txt", "song.log", "transcript.txt"])

    def test_standard_output_a_regular_file(self):
        self.write("song.log", WORKED_EXAMPLE)
        os.link(self.write("transcript.txt", b""), self.path("hard.txt"))
        os.symlink("transcript.txt", self.path("soft.txt"))
        for name in ("/dev/stdout", "/proc/self/fd/1", f"/proc/{{pid}}/fd/1", "/dev/fd/1", "transcript.txt",
                     "hard.txt", "soft.txt", self.path("transcript.txt")):
            with self.subTest(name=name):
                # opened for appending, with text of its own that is kept
                self.write("transcript.txt", b"before\n")
                with open(self.path("transcript.txt"), "ab") as out:
                    p = subprocess.Popen([e2e.program()], cwd=self.dir, stdin=subprocess.PIPE, stdout=out,
                                         stderr=subprocess.PIPE)
                    answer = name.format(pid=p.pid)
                    _, err = p.communicate(f"song.log\n{answer}\n".encode(), timeout=60)
                self.assertEqual((p.returncode, err), (0, b""))
                self.assertEqual(self.read("transcript.txt").decode(), self.refused("before\n", answer))
                self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)

    def test_standard_output_a_pipe_or_a_fifo(self):
        self.write("song.log", WORKED_EXAMPLE)
        r = e2e.run_dialogue(["song.log", "/dev/stdout"], self.dir)
        self.assertEqual(r.stdout.decode(), self.refused("", "/dev/stdout"))
        # a FIFO that standard output is, named as the output
        fifo = self.path("console.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        with open(fifo, "wb") as out:
            r = subprocess.run([e2e.program()], cwd=self.dir, input=b"song.log\nconsole.fifo\n", stdout=out,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(os.read(reader, 65536).decode(), self.refused("", "console.fifo"))

    def test_standard_input_as_the_output(self):
        # the answers' own pipe would take the events with nobody to read
        # them, and wait for ever once full; the answers' own file would be
        # emptied under the dialogue
        self.write("song.log", long_log(30000))  # more events than a pipe holds
        for name in ("/dev/stdin", "/proc/self/fd/0", "/dev/fd/0"):
            with self.subTest(name=name, answers="pipe"):
                r = e2e.run_dialogue(["song.log", name], self.dir)
                self.assertEqual((r.returncode, r.stdout.decode()), (0, self.refused("", name)))
        for name in ("answers.txt", "/dev/stdin"):
            with self.subTest(name=name, answers="file"):
                self.write("answers.txt", f"song.log\n{name}\n".encode())
                with open(self.path("answers.txt"), "rb") as answers:
                    r = subprocess.run([e2e.program()], cwd=self.dir, stdin=answers, capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout.decode()), (0, self.refused("", name)))
                self.assertEqual(self.read("answers.txt"), f"song.log\n{name}\n".encode())
        self.assertEqual(sorted(os.listdir(self.dir)), ["answers.txt", "song.log"])

    def test_closed_standard_stream_named_as_a_file(self):
        # it holds /dev/null then, which would take the events unseen or give
        # an empty log
        self.write("song.log", WORKED_EXAMPLE)
        for number, answers in ((2, ["song.log", "{}"]), (1, ["{}", "out.evt"])):
            for name in ("/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"):
                with self.subTest(name=name, file_number=number):
                    typed = [a.format(name) for a in answers]
                    r = subprocess.run([e2e.program()], cwd=self.dir, input="".join(a + "\n" for a in typed).encode(),
                                       stdout=subprocess.PIPE, timeout=60, preexec_fn=lambda: os.close(2))
                    self.assertEqual((r.returncode, r.stdout.decode()),
                                     (0, f"\ninfile ? {typed[0]}\noutfile ? {typed[1]}\n\nOpening files...\n"
                                         f"\nPath/File access error{REPORT}1100:006{number}\n"))
        self.assertEqual(os.listdir(self.dir), ["song.log"])

    def test_other_outputs_beside_a_redirected_console(self):
        # another file, or a device that standard output is too, converts
        self.write("song.log", WORKED_EXAMPLE)
        with open(self.path("transcript.txt"), "wb") as out:
            r = subprocess.run([e2e.program()], cwd=self.dir, input=b"song.log\nsong.evt\n", stdout=out,
                               timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("song.evt"), WORKED_EVENTS)
        self.assertEqual(self.read("transcript.txt").decode(), SESSION.format("song.evt") + "Converting...\n\n")
        with open(os.devnull, "wb") as null:
            r = subprocess.run([e2e.program()], cwd=self.dir, input=b"song.log\n/dev/stdout\n", stdout=null,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))


if __name__ == "__main__":
    e2e.main()
