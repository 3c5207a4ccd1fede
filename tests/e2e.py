"""Support for the end-to-end tests: where the built programs are, and
running them in a scratch folder as a user would."""

import argparse
import atexit
import errno
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = None

# The worked example: a note keyed on, two idle ticks, keyed off; and its events.
WORKED_EXAMPLE = bytes([1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0])
WORKED_EVENTS = bytes([32, 130, 213, 0, 31, 20, 32, 25, 8, 65, 1, 31, 21, 32, 26, 8, 2, 31, 22,
                       32, 27, 8, 3, 31, 23, 32, 28, 8, 4, 31, 24, 32, 29, 8, 34, 64])


def program(name="logtoevt"):
    """Path of a built program."""
    for sub in ("", "tools", os.path.join("tools", name), "bench"):
        path = os.path.join(BUILD_DIR, sub, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(name)


def generated_log(kind, size, seed):
    """A register log from the project's log generator (bench/loggen): kind music, ticks or random, size in
    bytes. The same arguments give the same bytes."""
    return subprocess.run([program("loggen"), kind, str(size), str(seed), "-"], check=True, capture_output=True,
                          timeout=120).stdout


def generated_capture(intro, passage, passes, cut=0, seed=1):
    """A capture of a looping song from the log generator (bench/loggen capture): an intro, then a passage
    `passes` times over, less `cut` frame ticks at the end; all lengths in frame ticks."""
    return subprocess.run([program("loggen"), "capture", str(intro), str(passage), str(passes), str(cut), str(seed),
                           "-"], check=True, capture_output=True, timeout=120).stdout


def run_dialogue(answers, cwd, stdin_bytes=None, timeout=60):
    """Runs the dialogue with the answers on a redirected standard input."""
    data = stdin_bytes if stdin_bytes is not None else "".join(a + "\n" for a in answers).encode()
    return subprocess.run([program()], input=data, cwd=cwd, capture_output=True, timeout=timeout)


_readable_folder = None


def readable_copy(path):
    """A copy of `path` that every user may read and run, in a scratch folder
    of its own that every user may enter: the checkout may lie in a folder
    that only its owner enters, and a test that drops privileges still needs
    the file. The folder goes when the tests end."""
    global _readable_folder
    if _readable_folder is None:
        _readable_folder = tempfile.TemporaryDirectory(prefix="readable-")
        os.chmod(_readable_folder.name, 0o755)
        atexit.register(_readable_folder.cleanup)
    copy = shutil.copy(path, _readable_folder.name)
    os.chmod(copy, 0o755)
    return copy


def no_unnamed_files(for_others=False):
    """The environment of a run on a file system without unnamed files;
    `for_others` when the run drops its privileges."""
    library = os.path.join(BUILD_DIR, "tests", "libno_unnamed_files.so")
    env = dict(os.environ, LD_PRELOAD=readable_copy(library) if for_others else library)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def open_fifo_writer(fifo, process, timeout=30):
    """The FIFO's writing end, once `process` has opened it for reading; fails
    instead of waiting for ever when the process ends without opening it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError(f"the program did not open {fifo} (exit status {process.returncode})")
        time.sleep(0.01)
    os.set_blocking(fd, True)
    return os.fdopen(fd, "wb")


# The system calls a process may be seen waiting in, by machine.
SYSTEM_CALLS = {
    "x86_64": {"read": {0}, "write": {1}, "poll": {7, 271}, "sleep": {35, 230}, "open": {2, 257}, "futex": {202}},
    "aarch64": {"read": {63}, "write": {64}, "poll": {73}, "sleep": {101, 115}, "open": {56}, "futex": {98}},
    "riscv64": {"read": {63}, "write": {64}, "poll": {73}, "sleep": {101, 115}, "open": {56}, "futex": {98}},
    "i686": {"read": {3}, "write": {4}, "poll": {168, 309}, "sleep": {162, 265}, "open": {5, 295}, "futex": {240}},
}


def system_call(pid):
    """The number of the system call that process `pid` sits in; -1 while it
    runs; None when it has gone or the system does not tell."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            first = f.read().split()[0]
    except (OSError, IndexError):
        return None
    return int(first) if first.isdigit() else -1


def sits_in(pid, *calls):
    """True while process `pid` sits in a system call of one of the kinds
    `calls` ("read", "write", "poll", "sleep", "open")."""
    known = SYSTEM_CALLS.get(platform.machine(), {})
    return any(system_call(pid) in known.get(call, ()) for call in calls)


def signal_pending(pid):
    """True while a signal sent to process `pid` waits to be taken (by any
    of its threads); False once it is taken, or when the process has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            masks = [line.split()[1] for line in f if line.startswith(("SigPnd:", "ShdPnd:"))]
    except OSError:
        return False
    return any(int(mask, 16) != 0 for mask in masks)


def every_thread_sits_in(pid, *calls):
    """True while every thread of process `pid` sits in a system call of one
    of the kinds `calls`: the process waits, and does nothing else."""
    known = SYSTEM_CALLS.get(platform.machine(), {})
    wanted = set().union(*(known.get(call, ()) for call in calls))
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return False
    return bool(threads) and all(system_call(f"{pid}/task/{t}") in wanted for t in threads)


def wait_until(condition, what, process=None, timeout=60):
    """Waits until condition() holds: fails when the time is up or when
    `process` ends first. The time is only a bound for a program that
    never comes; a busy machine waits longer, never less."""
    deadline = time.monotonic() + timeout
    while not condition():
        if process is not None and process.poll() is not None:
            raise AssertionError(f"the program ended (exit status {process.returncode}) before {what}")
        if time.monotonic() > deadline:
            raise AssertionError(f"never {what}")
        time.sleep(0.005)


class ScratchTest(unittest.TestCase):
    """A test with a fresh folder of its own."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(bytes(data))
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def unprivileged(self, name="logtoevt"):
        """The prefix that runs a program as nobody (none for a user who is
        not root, who is refused as nobody is), and the program `name` that
        nobody may run: a copy in this folder, which nobody may then write,
        since the checkout may sit in a folder that only root can enter."""
        if os.geteuid() != 0:
            return [], program(name)
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is needed to drop privileges")
        os.chmod(self.dir, 0o777)
        copy = shutil.copy(program(name), self.path(name))
        os.chmod(copy, 0o755)
        return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"], copy


def cache_value(name):
    """A setting of the build under test (its CMakeCache.txt), "" when unset."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(rf"{name}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                return m.group(1)
    return ""


def sizes_written(pid, folder):
    """The sizes of the files in `folder` that process `pid` writes (new files not named yet, too), in the
    order of its descriptors; none while it has none."""
    folder = os.path.realpath(folder)
    try:
        fds = sorted(os.listdir(f"/proc/{pid}/fd"), key=int)
    except FileNotFoundError:
        return []
    sizes = []
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(folder + "/"):
                sizes.append(os.stat(f"/proc/{pid}/fd/{fd}").st_size)
        except FileNotFoundError:
            continue
    return sizes


def size_written(pid, folder):
    """The size of the file in `folder` that process `pid` writes (a new file not named yet, too), 0 while
    it has none."""
    sizes = sizes_written(pid, folder)
    return sizes[0] if sizes else 0


def main():
    global BUILD_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args, rest = parser.parse_known_args()
    BUILD_DIR = os.path.abspath(args.build_dir)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
