"""The standard streams and pipes around a conversion: closed descriptors,
a reader that stalls or goes away, a terminal as the output."""

import fcntl
import os
import pty
import signal
import subprocess
import termios
import time
import tty

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

STREAM_NAMES = {0: "standard input", 1: "standard output", 2: "standard error"}


def key_toggles(frames):
    """Two event bytes per tick (a delay and a key event): a long stream from a short log."""
    return bytes([1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0]) * (frames // 2)


def closing(fd):
    return lambda: os.close(fd)


def buffered(fd):
    """Bytes waiting in a pipe."""
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


class StandardStreams(e2e.ScratchTest):
    def descriptor_target(self, pid, fd):
        return os.readlink(f"/proc/{pid}/fd/{fd}")

    def start_on_fifo(self, args, answers=None, **popen):
        """Starts the program on a FIFO input; returns it and the FIFO's writer once it reads."""
        fifo = self.path("in.fifo")
        os.mkfifo(fifo)
        p = subprocess.Popen([e2e.program(), *args], cwd=self.dir, stdin=subprocess.PIPE if answers else None,
                             **popen)
        if answers:
            p.stdin.write(answers)
            p.stdin.close()
        return p, e2e.open_fifo_writer(fifo, p)

    def test_closed_standard_descriptors_are_never_taken_by_a_data_file(self):
        cases = [  # mode, the closed descriptor
            ("command line", 0), ("command line", 1), ("command line", 2), ("dialogue", 1), ("dialogue", 2),
        ]
        for mode, fd in cases:
            with self.subTest(mode=mode, closed=STREAM_NAMES[fd]):
                self.write("out.evt", b"")
                os.unlink(self.path("out.evt"))
                dialogue = mode == "dialogue"
                p, writer = self.start_on_fifo([] if dialogue else ["in.fifo", "out.evt"],
                                               answers=b"in.fifo\nout.evt\n" if dialogue else None,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                               preexec_fn=closing(fd))
                self.assertEqual(self.descriptor_target(p.pid, fd), "/dev/null")
                writer.write(WORKED_EXAMPLE)
                writer.close()
                self.assertEqual(p.wait(timeout=60), 0)
                self.assertEqual(self.read("out.evt"), WORKED_EVENTS)
                os.unlink(self.path("in.fifo"))

    def test_sound_file_never_takes_closed_standard_error(self):
        # a warning (a part past the end) goes to standard error, which is not the sound file
        r = subprocess.run([e2e.program("evtdump"), "--from", "1:00", "--audio", "sound.wav"], cwd=self.dir,
                           input=WORKED_EVENTS, timeout=60, preexec_fn=closing(2))
        self.assertEqual(r.returncode, 0)
        sound = self.read("sound.wav")
        self.assertTrue(sound.startswith(b"RIFF"), sound[:80])
        self.assertFalse(b"evtdump:" in sound, "a message in the sound file")
        # a damaged stream is reported there too, and its sound is not made
        r = subprocess.run([e2e.program("evtdump"), "--audio", "damaged.wav"], cwd=self.dir,
                           input=WORKED_EVENTS + bytes([200]), timeout=60, preexec_fn=closing(2))
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(self.path("damaged.wav")))

    def test_dialogue_with_closed_standard_output_leaves_the_input_alone(self):
        self.write("victim.log", WORKED_EXAMPLE)
        r = subprocess.run(f"printf 'victim.log\\nv.evt\\n' | '{e2e.program()}' >&-", shell=True, cwd=self.dir,
                           timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("victim.log"), WORKED_EXAMPLE)
        self.assertEqual(self.read("v.evt"), WORKED_EVENTS)
        # a failure report is not written into the input either
        subprocess.run(f"printf 'victim.log\\nnofolder/v.evt\\n' | '{e2e.program()}' >&-", shell=True,
                       cwd=self.dir, timeout=60)
        self.assertEqual(self.read("victim.log"), WORKED_EXAMPLE)

    def test_dialogue_with_closed_standard_input_has_no_answer(self):
        r = subprocess.run([e2e.program()], cwd=self.dir, capture_output=True, timeout=60, preexec_fn=closing(0))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.decode(), "\ninfile ? \nInput past end of file in module LOGTOEVT at address "
                                            "1000:0001\n")

    def test_closed_standard_stream_named_as_a_file_fails(self):
        # it holds /dev/null then: the events, the report or the listing would
        # be lost unseen, and a log read from it would pass for an empty song
        self.write("song.log", WORKED_EXAMPLE)
        self.write("song.evt", WORKED_EVENTS)
        cases = [  # program and arguments, the closed descriptor, the line on standard error
            (["logtoevt", "song.log", "-"], 1, "logtoevt: standard output: Bad file descriptor (Path/File access "
                                               "error in module LOGTOEVT at address 1100:0062)\n"),
            (["logtoevt", "song.log", "/proc/self/fd/1"], 1, "logtoevt: /proc/self/fd/1: Bad file descriptor "
             "(Path/File access error in module LOGTOEVT at address 1100:0062)\n"),
            (["logtoevt", "-", "new.evt"], 0, "logtoevt: standard input: Bad file descriptor (Path/File access "
                                              "error in module LOGTOEVT at address 1100:0061)\n"),
            (["logtoevt", "/dev/stdin", "new.evt"], 0, "logtoevt: /dev/stdin: Bad file descriptor (Path/File "
                                                       "access error in module LOGTOEVT at address 1100:0061)\n"),
            (["logtoevt", "--stats-json", "-", "song.log", "new.evt"], 1,
             "logtoevt: standard output: Bad file descriptor\n"),
            (["evtdump", "song.evt"], 1, "evtdump: standard output: Bad file descriptor\n"),
            (["evtdump", "--svg", "-", "song.evt"], 1, "evtdump: standard output: Bad file descriptor\n"),
            (["evtdump", "-"], 0, "evtdump: standard input: Bad file descriptor\n"),
        ]
        for (name, *args), fd, line in cases:
            with self.subTest(args=[name, *args], closed=STREAM_NAMES[fd]):
                r = subprocess.run([e2e.program(name), *args], cwd=self.dir, stderr=subprocess.PIPE, timeout=60,
                                   preexec_fn=closing(fd))
                self.assertEqual((r.returncode, r.stderr.decode()), (1, line))
                self.assertFalse(os.path.exists(self.path("new.evt")))

    def test_signal_ends_a_write_that_a_stalled_reader_blocks(self):
        log = key_toggles(400000)
        self.write("song.log", log)
        expected = e2e.run_dialogue(["song.log", "whole.evt"], self.dir) and self.read("whole.evt")
        cases = [  # how the stream reaches the FIFO, the signal, how the run ends
            ("command line, standard output", signal.SIGINT, 130),
            ("command line, standard output", signal.SIGTERM, 143),
            ("command line, standard output", signal.SIGHUP, 129),
            ("command line, named", signal.SIGTERM, 143),
            ("dialogue", signal.SIGINT, 0),
            ("dialogue", signal.SIGTERM, -signal.SIGTERM),
            ("dialogue", signal.SIGHUP, -signal.SIGHUP),
        ]
        for number, (how, sig, status) in enumerate(cases):
            with self.subTest(how=how, signal=sig.name):
                fifo = self.path(f"out{number}.fifo")
                os.mkfifo(fifo)
                stalled = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # a reader that never reads
                popen = dict(cwd=self.dir, stderr=subprocess.PIPE)
                if how == "dialogue":
                    p = subprocess.Popen([e2e.program()], stdin=subprocess.PIPE, stdout=subprocess.PIPE, **popen)
                    p.stdin.write(f"song.log\n{os.path.basename(fifo)}\n".encode())
                    p.stdin.close()
                    p.stdin = None
                elif how.endswith("named"):
                    p = subprocess.Popen([e2e.program(), "song.log", fifo], stdout=subprocess.PIPE, **popen)
                else:
                    with open(fifo, "wb") as out:
                        p = subprocess.Popen([e2e.program(), "song.log", "-"], stdout=out, **popen)
                deadline = time.monotonic() + 30
                while buffered(stalled) < 4096 and time.monotonic() < deadline:
                    time.sleep(0.01)
                # the pipe is full and the write waits
                e2e.wait_until(lambda: e2e.sits_in(p.pid, "write", "poll"), "waited in its write", p)
                p.send_signal(sig)
                try:
                    out, err = p.communicate(timeout=120)  # a bound for a hang, not a speed
                finally:
                    p.kill()
                self.assertEqual((p.returncode, err), (status, b""))
                if how == "dialogue" and sig == signal.SIGINT:
                    self.assertTrue(out.decode().endswith("Converting...\n\n*Break*"), out)
                received = b""
                while chunk := os.read(stalled, 1 << 16):
                    received += chunk
                os.close(stalled)
                self.assertGreater(len(received), 0)
                self.assertEqual(received, expected[:len(received)])

    def test_signal_just_before_a_wait_on_a_pipe_is_not_lost(self):
        # every call on a pipe starts late (a preloaded library): the signal
        # comes between the program's last look at its stop flag and a read
        # or write that would then wait for ever
        env = dict(os.environ, LD_PRELOAD=os.path.join(e2e.BUILD_DIR, "tests", "liblate_waits.so"))
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        self.write("song.log", key_toggles(400000))
        cases = [  # which end is the FIFO, the arguments (none: the dialogue), the signal, how the run ends
            ("input", ["in.fifo", "out.evt"], signal.SIGTERM, 143),
            ("input", [], signal.SIGINT, 0),
            ("output", ["song.log", "out.fifo"], signal.SIGINT, 130),
        ]
        for end, args, sig, status in cases:
            with self.subTest(fifo=end, mode="command line" if args else "dialogue", signal=sig.name):
                for name in ("in.fifo", "out.fifo", "out.evt"):
                    if os.path.lexists(self.path(name)):
                        os.unlink(self.path(name))
                answers = b"in.fifo\nout.evt\n" if not args else None
                if end == "input":
                    p, pipe = self.start_on_fifo(args, answers=answers, env=env, stdout=subprocess.DEVNULL,
                                                 stderr=subprocess.PIPE)
                    pipe.write(WORKED_EXAMPLE)
                    pipe.flush()
                    ready = lambda: buffered(pipe.fileno()) == 0  # all read: the next read would wait
                else:
                    os.mkfifo(self.path("out.fifo"))
                    pipe = os.fdopen(os.open(self.path("out.fifo"), os.O_RDONLY | os.O_NONBLOCK), "rb")
                    p = subprocess.Popen([e2e.program(), *args], cwd=self.dir, env=env, stderr=subprocess.PIPE)
                    ready = lambda: buffered(pipe.fileno()) >= 4096 * 16  # full: the next write would wait
                try:
                    deadline = time.monotonic() + 60
                    while not (ready() and self.sleeping(p.pid)):
                        self.assertLess(time.monotonic(), deadline, "the program never came to wait")
                        time.sleep(0.01)
                    p.send_signal(sig)
                    self.assertEqual(p.wait(timeout=120), status)  # a bound for a hang, not a speed
                    self.assertEqual(p.stderr.read(), b"")
                finally:
                    p.kill()
                    p.wait()
                    p.stderr.close()
                    pipe.close()

    def sleeping(self, pid):
        """True while the process sits in the late start of a call."""
        return e2e.sits_in(pid, "sleep")  # nanosleep, clock_nanosleep

    def test_reader_that_goes_away_ends_the_command_line_quietly(self):
        self.write("song.log", key_toggles(400000))
        r = subprocess.run(f"'{e2e.program()}' song.log - | head -c 10 >/dev/null; echo ${{PIPESTATUS[0]}}",
                           shell=True, executable="/bin/bash", cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual((r.stdout, r.stderr), (b"141\n", b""))

    def test_event_stream_to_a_terminal_only_when_forced(self):
        self.write("song.log", WORKED_EXAMPLE)
        master, slave = pty.openpty()
        tty.setraw(slave)  # the bytes reach the master as they are
        try:
            for output in ("-", os.ttyname(slave)):
                with self.subTest(output=output):
                    r = subprocess.run([e2e.program(), "song.log", output], cwd=self.dir, stdout=slave,
                                       stderr=subprocess.PIPE, timeout=60)
                    name = "standard output" if output == "-" else output
                    self.assertEqual((r.returncode, r.stderr.decode()), (1, f"logtoevt: {name}: is a terminal, and the "
                                     "event stream is binary (use -f or --force to write it there)\n"))
                    r = subprocess.run([e2e.program(), "-f", "song.log", output], cwd=self.dir, stdout=slave,
                                       stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    received = b""
                    while len(received) < len(WORKED_EVENTS):
                        received += os.read(master, 1024)
                    self.assertEqual(received, WORKED_EVENTS)
        finally:
            os.close(slave)
            os.close(master)


if __name__ == "__main__":
    e2e.main()
