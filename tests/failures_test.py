"""Failures met through real files, folders and devices: the report each one
gives, and what the files hold afterwards. The permission cases run as an
unprivileged user, since the superuser is refused nothing."""

import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import tempfile

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

NOBODY = 65534
REPORT = r"\n\n{} in module LOGTOEVT at address [0-9A-F]{{4}}:[0-9A-F]{{4}}\n$"


def long_log(frames):
    """A log whose every frame keys channels 1 to 5 on or off: six event bytes a frame."""
    log = bytearray()
    for i in range(frames):
        key = 0xF0 if i % 2 == 0 else 0x00
        for field in (0, 1, 2, 4, 5):
            log += bytes([1, 0x28, key | field])
        log.append(0)
    return bytes(log)


def runnable_by_others(path):
    """True when every folder above the program and the program itself let
    other users in."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def transcript(in_name, out_name):
    return f"\ninfile ? {in_name}\noutfile ? {out_name}\n\nOpening files...\n"


class FailureTest(e2e.ScratchTest):
    command = None  # how the program is started; the built one by default

    def run_converter(self, answers, preexec_fn=None):
        """Runs a dialogue with the answers on standard input; returns its screen."""
        data = "".join(a + "\n" for a in answers).encode()
        r = subprocess.run(self.command or [e2e.program()], input=data, cwd=self.dir, capture_output=True,
                           timeout=60, preexec_fn=preexec_fn)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.decode("utf-8", "replace")

    def assert_report(self, out, message, during_conversion=False):
        before = r"Converting\.\.\.\n" if during_conversion else r"Opening files\.\.\."
        self.assertRegex(out, before + REPORT.format(message.replace(".", r"\.")))


class RealFailures(FailureTest):
    def test_each_failure_a_real_name_can_give(self):
        self.write("song.log", WORKED_EXAMPLE)
        os.mkdir(self.path("folder"))
        cases = [
            ("folder as input", "folder", "out.evt", "Path/File access error"),
            ("folder as output", "song.log", "folder", "Path/File access error"),
            ("folder as output, named with a slash", "song.log", "folder/", "Path/File access error"),
            ("missing folder in the input name", "nofolder/song.log", "out.evt", "Path not found"),
            ("missing folder in the output name", "song.log", "nofolder/out.evt", "Path not found"),
            ("missing folders in the output name", "song.log", "folder/a/b/out.evt", "Path not found"),
            ("a file in the input's path", "song.log/x.log", "out.evt", "Path not found"),
            ("a file in the output's path", "song.log", "song.log/x/out.evt", "Path not found"),
            ("a wildcard in the input name", "so?g.log", "out.evt", "Bad file name"),
            ("a wildcard in the output name", "song.log", "*.evt", "Bad file name"),
            ("a control character", "song.log", "out\x01.evt", "Bad file name"),
            ("a tab inside the name", "song\t.log", "out.evt", "Bad file name"),
            ("DEL in the name", "song.log", "out\x7f.evt", "Bad file name"),
            ("a full device", "song.log", "/dev/full", "Disk full"),
        ]
        for what, in_name, out_name, message in cases:
            with self.subTest(what):
                out = self.run_converter([in_name, out_name])
                self.assertTrue(out.startswith(transcript(in_name, out_name)), out)
                self.assert_report(out, message, during_conversion=out_name == "/dev/full")
                self.assertEqual(sorted(os.listdir(self.dir)), ["folder", "song.log"])
                self.assertEqual(os.listdir(self.path("folder")), [])
                self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)

    def test_socket_is_a_device_that_is_not_there(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.bind(self.path("song.sock"))
        for answers in (["song.sock", "out.evt"], ["empty.log", "song.sock"]):
            with self.subTest(answers=answers):
                self.assert_report(self.run_converter(answers), "Disk not ready")
        self.assertEqual(self.read("empty.log"), b"")  # a missing input is created empty
        self.assertFalse(os.path.exists(self.path("out.evt")))

    def test_running_program_as_output_is_a_sharing_conflict(self):
        program = self.path("busy")
        shutil.copy("/bin/sleep", program)
        try:
            busy = subprocess.Popen([program, "30"])
        except PermissionError:
            self.skipTest("programs cannot run from the scratch folder here")
        self.addCleanup(busy.wait)
        self.addCleanup(busy.kill)
        try:
            os.close(os.open(program, os.O_WRONLY))
            self.skipTest("this system lets a running program be written")
        except OSError:
            pass
        before = self.read("busy")
        self.write("song.log", WORKED_EXAMPLE)
        # it opens for reading only, so the first event byte is refused
        self.assert_report(self.run_converter(["song.log", "busy"]), "Permission denied", during_conversion=True)
        self.assertEqual(self.read("busy"), before)

    def test_failure_while_converting_keeps_every_byte_written_before(self):
        log = long_log(40000)
        self.write("song.log", log)
        self.assertEqual(self.run_converter(["song.log", "whole.evt"]), transcript("song.log", "whole.evt") +
                         "Converting...\n\n")
        whole = self.read("whole.evt")
        self.assertGreater(len(whole), 3 * 65536)
        for limit in (1, 65536, 100003, 65536 * 3):  # the file size limit, in bytes
            with self.subTest(limit=limit):
                def limit_file_size():
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write then fails with EFBIG
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                out = self.run_converter(["song.log", "cut.evt"], preexec_fn=limit_file_size)
                self.assert_report(out, "Disk full", during_conversion=True)
                self.assertEqual(self.read("cut.evt"), whole[:limit])
                self.assertEqual(self.read("song.log"), log)


class SmallFileSystems(FailureTest):
    """File systems of their own, mounted in a mount namespace of the test's: one too small for the events, one
    with no room for another file, one write-protected."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare: a file system of its own")

    def run_on_mount(self, options, prepare, answers, read_only=False):
        """Mounts a tmpfs with `options` on the folder mnt, runs the shell lines `prepare` in it, remounts it
        read-only if asked, then runs the dialogue with the answers; returns the screen and mnt's files
        afterwards, copied out to the folder kept."""
        os.mkdir(self.path("mnt"))
        os.mkdir(self.path("kept"))
        data = "".join(a + "\n" for a in answers)
        script = (f"mount -t tmpfs -o {options} none mnt && cd mnt && {prepare} && cd .. && "
                  + ("mount -o remount,ro mnt && " if read_only else "")
                  + f"printf '%s' \"$1\" | '{e2e.program()}' > screen.txt; status=$?; "
                  "cp -a mnt/. kept/ 2>/dev/null; exit $status")
        r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", data], cwd=self.dir, capture_output=True,
                           timeout=120)
        if r.returncode != 0 and b"mount" in r.stderr:
            self.skipTest("no tmpfs can be mounted here: " + r.stderr.decode())
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read("screen.txt").decode(), sorted(os.listdir(self.path("kept")))

    def test_full_file_system_keeps_what_it_took(self):
        log = long_log(40000)
        self.write("song.log", log)
        self.run_converter(["song.log", "whole.evt"])
        whole = self.read("whole.evt")
        out, files = self.run_on_mount("size=64k", "true", ["song.log", "mnt/song.evt"])
        self.assert_report(out, "Disk full", during_conversion=True)
        self.assertEqual(files, ["song.evt"])
        kept = self.read("kept/song.evt")
        self.assertGreater(len(kept), 0)
        self.assertEqual(kept, whole[:len(kept)])
        self.assertEqual(self.read("song.log"), log)

    def test_no_room_for_another_file(self):
        # the root folder and one file take both entries
        self.write("song.log", WORKED_EXAMPLE)
        for answers in (["song.log", "mnt/song.evt"], ["mnt/new.log", "out.evt"]):
            with self.subTest(answers=answers):
                out, files = self.run_on_mount("size=1m,nr_inodes=2", "touch taken", answers)
                self.assertTrue(out.startswith(transcript(*answers)), out)
                self.assert_report(out, "Too many files")
                self.assertEqual(files, ["taken"])
                shutil.rmtree(self.path("mnt"))
                shutil.rmtree(self.path("kept"))
        self.assertEqual(sorted(os.listdir(self.dir)), ["screen.txt", "song.log"])

    def test_write_protected_medium(self):
        # a log on it converts; an output is refused when it would be made,
        # and at the first event byte when it exists
        self.write("song.log", WORKED_EXAMPLE)
        prepare = "cp ../song.log in.log && printf 'old events' > old.evt"
        cases = [  # answers, the report or None, the output in the scratch folder
            (["mnt/in.log", "out.evt"], None, "out.evt"),
            (["song.log", "mnt/new.evt"], "Permission denied", None),
            (["song.log", "mnt/old.evt"], "Permission denied", None),
        ]
        for answers, message, output in cases:
            with self.subTest(answers=answers):
                out, files = self.run_on_mount("size=1m", prepare, answers, read_only=True)
                self.assertTrue(out.startswith(transcript(*answers)), out)
                if message is None:
                    self.assertEqual(out, transcript(*answers) + "Converting...\n\n")
                    self.assertEqual(self.read(output), WORKED_EVENTS)
                    os.remove(self.path(output))
                else:
                    self.assert_report(out, message, during_conversion=answers[1] == "mnt/old.evt")
                self.assertEqual(files, ["in.log", "old.evt"])
                self.assertEqual((self.read("kept/in.log"), self.read("kept/old.evt")), (WORKED_EXAMPLE, b"old events"))
                shutil.rmtree(self.path("mnt"))
                shutil.rmtree(self.path("kept"))


class Unprivileged(FailureTest):
    """Permissions as a user who is not the superuser meets them."""

    @classmethod
    def setUpClass(cls):
        # The built program, or a copy that the other user can reach.
        program = e2e.program()
        cls._bin = None
        if not runnable_by_others(program):
            cls._bin = tempfile.TemporaryDirectory()
            os.chmod(cls._bin.name, 0o755)
            program = shutil.copy(program, cls._bin.name)
            os.chmod(program, 0o755)
        as_user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if os.geteuid() == 0 else []
        cls.command = as_user + [program]

    @classmethod
    def tearDownClass(cls):
        if cls._bin is not None:
            cls._bin.cleanup()

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o777)

    def make(self, name, data, mode):
        path = self.write(name, data)
        os.chmod(path, mode)
        return path

    def test_read_only_input_converts(self):
        self.make("song.log", WORKED_EXAMPLE, 0o444)
        out = self.run_converter(["song.log", "out.evt"])
        self.assertEqual(out, transcript("song.log", "out.evt") + "Converting...\n\n")
        self.assertEqual(self.read("out.evt"), WORKED_EVENTS)

    def test_read_only_output_opens_and_refuses_the_first_event_byte(self):
        self.make("song.log", WORKED_EXAMPLE, 0o444)
        self.make("out.evt", b"old events", 0o444)
        out = self.run_converter(["song.log", "out.evt"])
        self.assert_report(out, "Path/File access error", during_conversion=True)
        self.assertEqual(self.read("out.evt"), b"old events")

    def test_read_only_output_takes_an_empty_stream(self):
        self.make("empty.log", b"", 0o644)
        self.make("out.evt", b"old events", 0o444)
        out = self.run_converter(["empty.log", "out.evt"])
        self.assertEqual(out, transcript("empty.log", "out.evt") + "Converting...\n\n")
        self.assertEqual(self.read("out.evt"), b"old events")

    def test_write_only_input_cannot_be_read(self):
        self.make("song.log", WORKED_EXAMPLE, 0o222)
        out = self.run_converter(["song.log", "out.evt"])
        self.assert_report(out, "Path/File access error", during_conversion=True)
        self.assertEqual(self.read("out.evt"), b"")

    def test_refused_files_and_folders(self):
        self.make("song.log", WORKED_EXAMPLE, 0o644)
        self.make("secret.log", WORKED_EXAMPLE, 0o000)
        os.mkdir(self.path("shelf"), 0o555)
        os.chmod(self.path("shelf"), 0o555)
        os.makedirs(self.path("locked/inner"))
        os.chmod(self.path("locked"), 0o700)  # the other user cannot look inside
        cases = [
            ("creating in a read-only folder", "song.log", "shelf/out.evt"),
            ("creating a missing input in a read-only folder", "shelf/new.log", "out.evt"),
            ("a file nobody may open", "secret.log", "out.evt"),
            ("a folder that cannot be searched", "song.log", "locked/inner/out.evt"),
        ]
        for what, in_name, out_name in cases:
            with self.subTest(what):
                out = self.run_converter([in_name, out_name])
                self.assertTrue(out.startswith(transcript(in_name, out_name)), out)
                self.assert_report(out, "Path/File access error")
                self.assertEqual(os.listdir(self.path("shelf")), [])
                self.assertFalse(os.path.exists(self.path("out.evt")))


if __name__ == "__main__":
    e2e.main()
