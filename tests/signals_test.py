"""Signals and closed pipes while the dialogue converts: the events written
so far always reach the output file."""

import fcntl
import os
import resource
import signal
import subprocess
import termios

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS



def key_toggles(frames):
    """Two event bytes per tick (a delay and a key event): a long stream from a short log."""
    return bytes([1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0]) * (frames // 2)


def buffered(name):
    """Bytes waiting in the FIFO of that name, not read yet."""
    fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK)
    try:
        return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")
    finally:
        os.close(fd)


class Signals(e2e.ScratchTest):
    def start_on_fifo(self, out_name="out.evt", **popen):
        """Starts a dialogue run whose input is a FIFO; returns the process and the FIFO's writer."""
        fifo = self.path("song.fifo")
        os.mkfifo(fifo)
        p = subprocess.Popen([e2e.program()], stdin=subprocess.PIPE, cwd=self.dir, **popen)
        p.stdin.write(f"song.fifo\n{out_name}\n".encode())
        p.stdin.close()
        writer = open(fifo, "wb")  # returns once the converter has opened it for reading
        writer.write(WORKED_EXAMPLE)
        writer.flush()
        return p, writer

    def wait_for_more(self, p):
        """Waits until the converter has taken the bytes of the FIFO and
        waits in its read for more."""
        fifo = self.path("song.fifo")

        def waiting():
            for fd in os.listdir(f"/proc/{p.pid}/fd"):
                try:
                    if os.readlink(f"/proc/{p.pid}/fd/{fd}") == fifo:
                        return buffered(f"/proc/{p.pid}/fd/{fd}") == 0 and e2e.sits_in(p.pid, "read", "poll")
                except OSError:
                    continue
            return False

        e2e.wait_until(waiting, "took the bytes and waited for more", p)

    def test_termination_signals_keep_the_events_written_so_far(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p, writer = self.start_on_fifo(stdout=subprocess.DEVNULL)
                self.wait_for_more(p)
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=30), -sig)
                writer.close()
                self.assertEqual(self.read("out.evt"), WORKED_EVENTS)
                os.unlink(self.path("song.fifo"))

    def test_interrupt_reports_a_final_write_that_fails(self):
        p, writer = self.start_on_fifo(out_name="/dev/full", stdout=subprocess.PIPE)
        self.wait_for_more(p)
        p.send_signal(signal.SIGINT)
        out = p.stdout.read()
        p.wait(timeout=30)
        p.stdout.close()
        writer.close()
        self.assertEqual(p.returncode, 0)
        self.assertRegex(out.decode(), r"Converting\.\.\.\n\n\nDisk full in module LOGTOEVT at address "
                                       r"[0-9A-F]{4}:[0-9A-F]{4}\n$")

    def test_closed_standard_output_loses_no_event(self):
        self.write("song.log", key_toggles(200000))
        e2e.run_dialogue(["song.log", "whole.evt"], self.dir)
        self.write("song.evt", b"old" * 1000)
        r = subprocess.run(f"printf 'song.log\\nsong.evt\\n' | '{e2e.program()}' | head -c 1 >/dev/null; "
                           "echo ${PIPESTATUS[1]}", shell=True, executable="/bin/bash", cwd=self.dir,
                           capture_output=True, timeout=60)
        self.assertEqual(r.stdout, b"0\n")
        self.assertEqual(self.read("song.evt"), self.read("whole.evt"))

    def test_file_size_limit_is_disk_full(self):
        self.write("song.log", key_toggles(100000))

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (70000, 70000))

        r = subprocess.run([e2e.program()], input=b"song.log\ncut.evt\n", cwd=self.dir, capture_output=True,
                           timeout=60, preexec_fn=limit_file_size)
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout.decode(), r"\n\nDisk full in module LOGTOEVT at address [0-9A-F]{4}:[0-9A-F]{4}\n$")
        self.assertEqual(len(self.read("cut.evt")), 70000)


if __name__ == "__main__":
    e2e.main()
