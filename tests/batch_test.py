"""logtoevt -o DIR FILE...: many logs in one call, each as if converted
alone; every file's outcome, the refusals before anything is written, an
interrupt in the middle, the warnings and the budget report."""

import csv
import glob
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

OLD_OUTPUT = b"the old output"
SUMMARY = re.compile(r"logtoevt: (\d+) converted, (\d+) failed, (\d+) warned(, \d+ interrupted)?; "
                     r"(\d+ bytes?|[0-9]+\.[0-9] [KMGT]iB) in, (\d+ bytes?|[0-9]+\.[0-9] [KMGT]iB) out; [0-9.]+ s\n")
USAGE = "Usage: logtoevt [OPTIONS] INPUT [OUTPUT]\n       logtoevt [OPTIONS] -o DIR FILE...\n"

# Logs made for each warning: a key-on of channel 1, one of channel 6, ticks.
NOTE = bytes([1, 0x28, 0xF0, 0])
CHANNEL6 = bytes([1, 0x28, 0xF0, 1, 0x28, 0xF6, 0, 1, 0x28, 0xF6, 0])
PSG_ONLY = bytes([3, 0x9F, 0, 3, 0x90, 0, 0])
NO_TICK = bytes([1, 0xA4, 0x22, 1, 0x28, 0xF0])
# bytes of kinds that no record uses, and no other format's (text is refused)
JUNK = bytes(range(4, 40)) * 4
WARNINGS = {
    "channel6.log": (CHANNEL6, "2 key-ons on channel 6, which the five voices never carry: voices on channels "
                               "1,2,3,4,6 would keep the most, leaving out channel 5 and its 0 key-ons "
                               "(--channels 1,2,3,4,6)"),
    "psg.log": (PSG_ONLY, "no FM music in this log (no note keyed on), so the stream is silent: check that the log "
                          "holds the song's FM part"),
    "notick.log": (NO_TICK, "no FM music in this log (no frame tick), so the stream is empty: log the song with a "
                            "frame tick at each frame"),
    "junk.log": (JUNK, "does not look like a register log (most bytes are no record's kind): check that it is the "
                       "log of the song"),
}


def size_text(size):
    """A size as the summary line gives it: bytes below 1 KiB, else KiB, MiB... with one decimal."""
    if size < 1024:
        return f"{size} byte" + ("" if size == 1 else "s")
    value, units = size / 1024, ["KiB", "MiB", "GiB", "TiB"]
    while round(value, 1) >= 1024 and len(units) > 1:
        value, units = value / 1024, units[1:]
    return f"{value:.1f} {units[0]}"


def run(args, cwd, prefix=(), timeout=120):
    return subprocess.run(list(prefix) + [e2e.program(), *args], cwd=cwd, capture_output=True, timeout=timeout)


def converted_alone(path, cwd):
    """The events of one log converted on its own, into memory."""
    r = run(["-q", path, "-"], cwd)
    assert r.returncode == 0, r.stderr
    return r.stdout


def warned_alone(paths, cwd):
    """How many of the logs warn when each is converted on its own."""
    return sum(b": warning: " in run([path, "-"], cwd).stderr for path in paths)


def largest_first_in_window(sizes, window):
    """The sizes in the order one thread converts them when the largest goes
    first among the files from the first not done to `window` after it (the
    files once in the window staying in it), the first named of a size first."""
    done, order, end = set(), [], 0
    while len(order) < len(sizes):
        first = min(i for i in range(len(sizes)) if i not in done)
        end = max(end, min(len(sizes), first + window))
        pick = max((i for i in range(end) if i not in done), key=lambda i: (sizes[i], -i))
        done.add(pick)
        order.append(sizes[pick])
    return order


class Batch(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def temporaries(self, folder=""):
        return glob.glob(os.path.join(self.dir, folder, "**", ".logtoevt-*"), recursive=True)

    def songs(self, count, size=20000):
        """`count` small generated songs and the worked example, by name."""
        names = ["worked.log"]
        self.write("worked.log", WORKED_EXAMPLE)
        for seed in range(1, count):
            names.append(f"song{seed:02}.log")
            self.write(names[-1], e2e.generated_log("music", size + 3000 * (seed % 5), seed))
        return names

    def assert_summary(self, stderr, converted, failed, warned):
        last = stderr.decode().splitlines(keepends=True)[-1]
        m = SUMMARY.fullmatch(last)
        self.assertIsNotNone(m, last)
        self.assertEqual((int(m[1]), int(m[2]), int(m[3])), (converted, failed, warned))
        return m

    def sizes_as_converted(self, stderr, names):
        """The sizes of the inputs in the order their budget reports came."""
        lines = stderr.decode().splitlines()
        return [os.path.getsize(self.path(line)) for line, after in zip(lines, lines[1:])
                if line in names and after.startswith("duration ")]

    def test_each_file_as_converting_it_alone(self):
        names = self.songs(24) + ["empty.log"]
        self.write("empty.log", b"")
        os.mkdir(self.path("sub"))
        self.write("sub/other.tune.log", NOTE)
        names.append("sub/other.tune.log")
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                if os.path.exists(self.path("report.jsonl")):  # not replaced unforced
                    os.remove(self.path("report.jsonl"))
                r = run(["--stats", "-j", jobs, "--stats-json", "report.jsonl", "-o", "out", *names], self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"")
                # the report's rows in the order the files were named
                with open(self.path("report.jsonl")) as f:
                    self.assertEqual([json.loads(line)["file"] for line in f], names)
                if jobs == "1":  # one at a time, as the budget reports come
                    # with the report's rows to keep in order: the largest first
                    # among the next 16 files from the first not yet done
                    sizes = [os.path.getsize(self.path(n)) for n in names]
                    self.assertEqual(self.sizes_as_converted(r.stderr, names), largest_first_in_window(sizes, 16))
                    # without them: the largest of all first
                    shutil.rmtree(self.path("out"))
                    os.mkdir(self.path("out"))
                    alone = run(["--stats", "-j", jobs, "-o", "out", *names], self.dir)
                    self.assertEqual(self.sizes_as_converted(alone.stderr, names), sorted(sizes, reverse=True))
                # generated songs key channel 6 as real ones may, the empty log has no tick
                m = self.assert_summary(r.stderr, len(names), 0, warned_alone(names, self.dir))
                outputs = sorted(os.listdir(self.path("out")))
                self.assertEqual(outputs, sorted(os.path.basename(n)[:-4] + ".evt" for n in names))
                total_out = 0
                for name in names:
                    out = os.path.join("out", os.path.basename(name)[:-4] + ".evt")
                    self.assertEqual(self.read(out), converted_alone(name, self.dir), name)
                    total_out += len(self.read(out))
                self.assertEqual(m[5], size_text(sum(os.path.getsize(self.path(n)) for n in names)))
                self.assertEqual(m[6], size_text(total_out))
        self.assertEqual(self.read("out/worked.evt"), WORKED_EVENTS)

    def test_failing_files_reported_the_others_converted(self):
        """A missing input, an unreadable one and an output folder too small
        for one of the outputs, as an unprivileged user in a folder of its own."""
        if os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("setpriv") is None:
            self.skipTest("needs root, unshare and setpriv: a small file system of its own, then no privileges")
        os.chmod(self.dir, 0o777)
        program = shutil.copy(e2e.program(), self.path("logtoevt"))
        os.chmod(program, 0o755)
        names = self.songs(6)
        # a key-on and a key-off at every tick: its events need more than the folder holds
        self.write("big.log", bytes([1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0]) * 60000)
        self.write("secret.log", WORKED_EXAMPLE)
        os.chmod(self.path("secret.log"), 0)
        for name in names + ["big.log"]:
            os.chmod(self.path(name), 0o644)
        os.mkdir(self.path("kept"))
        # one at a time, the largest first: the songs convert after the big one
        # has failed and given its room back, whatever the machine's speed
        script = ("mount -t tmpfs -o size=64k,mode=0777 none out && "
                  "setpriv --reuid=65534 --regid=65534 --clear-groups ./logtoevt -q -j 1 -o out \"$@\"; "
                  "status=$?; cp out/* kept/ 2>/dev/null; exit $status")
        r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", "missing.log", "secret.log", "big.log", *names],
                           cwd=self.dir, capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        # -q: the failures and nothing else, no warning and no summary
        lines = r.stderr.decode().splitlines(keepends=True)
        failures = sorted(lines)
        self.assertEqual(len(failures), 3, lines)
        self.assertTrue(failures[0].startswith("logtoevt: missing.log: No such file or directory (File not found"),
                        failures)
        self.assertTrue(failures[1].startswith("logtoevt: out/big.evt: No space left on device (Disk full"), failures)
        self.assertTrue(failures[2].startswith("logtoevt: secret.log: Permission denied ("), failures)
        self.assertEqual(sorted(os.listdir(self.path("kept"))), sorted(n[:-4] + ".evt" for n in names))
        for name in names:
            self.assertEqual(self.read("kept/" + name[:-4] + ".evt"), converted_alone(name, self.dir), name)

    def test_refused_before_anything_is_written(self):
        self.write("a.log", NOTE)
        self.write("b.log", NOTE)
        os.mkdir(self.path("other"))
        self.write("other/a.log", NOTE)
        self.write("out/kept.evt", OLD_OUTPUT)
        self.write("out/c.evt", bytes([32, 130, 213, 0, 31]))  # events, which convert as a log of unused kinds
        os.link(self.path("out/c.evt"), self.path("linked.log"))
        self.write("twin.log", NOTE)
        os.link(self.path("twin.log"), self.path("out/twin.evt"))  # the input under its output's name
        self.write("plain", b"")
        cases = [
            (["-o", "out", "a.log", "other/a.log"], "logtoevt: a.log and other/a.log would both write out/a.evt\n"),
            (["-o", "out", "a.log", "b.log", "a.log"], "logtoevt: a.log and a.log would both write out/a.evt\n"),
            (["-o", "out", "b.log", "out/kept.evt"], "logtoevt: out/kept.evt: is also the output out/kept.evt\n"),
            (["-o", "out", "a.log", "twin.log"], "logtoevt: twin.log: is also the output out/twin.evt\n"),
            (["-o", "out", "b.log", "linked.log"], None),  # a hard link of out/c.evt would write out/linked.evt
            (["-o", "out/", "a.log", "out/c.evt"], "logtoevt: out/c.evt: is also the output out/c.evt\n"),
            (["-o", "out", "a.log", "-"], "logtoevt: -: standard input cannot be part of a batch\n"),
            (["-o", "missing", "a.log"],
             "logtoevt: missing: no such folder (a batch does not create its output folder)\n"),
            (["-o", "plain", "a.log"], "logtoevt: plain: not a folder\n"),
            (["-o", "out", "-j", "0", "a.log"],
             "logtoevt: --jobs: '0' is not a number of conversions at once (1 or more)\n"),
            (["-o", "out", "-j", "two", "a.log"],
             "logtoevt: --jobs: 'two' is not a number of conversions at once (1 or more)\n"),
            (["-o", "out", "-j", "99999999999", "a.log"],
             "logtoevt: --jobs: '99999999999' is too many conversions at once\n"),
            (["-o", "", "a.log"], "logtoevt: -o: an empty name is no folder\n"),
            (["-j", "2", "a.log", "b.evt"], "logtoevt: -j is for a batch (-o DIR)\n"),
        ]
        before = sorted(os.listdir(self.path("out")))
        for args, first_line in cases:
            with self.subTest(args=args):
                r = run(["--stats-json", "report.jsonl", *args], self.dir)
                err = r.stderr.decode()
                if args[-1] == "linked.log":
                    # not the same name, not the same file as its output: converted
                    self.assertEqual(r.returncode, 0, err)
                    for made in ("out/b.evt", "out/linked.evt", "report.jsonl"):
                        os.remove(self.path(made))
                    continue
                self.assertEqual((r.returncode, r.stdout), (2, b""), err)
                self.assertIn(USAGE, err)
                if first_line:
                    self.assertEqual(err.splitlines(keepends=True)[0], first_line)
                self.assertEqual(sorted(os.listdir(self.path("out"))), before)
                self.assertEqual(self.read("out/kept.evt"), OLD_OUTPUT)
                self.assertEqual(self.temporaries(), [])
                self.assertFalse(os.path.exists(self.path("report.jsonl")))
        self.assertFalse(os.path.exists(self.path("missing")))

    def test_report_file_that_is_an_input_or_an_output_is_refused(self):
        """Opening the report's file empties it: it must not be a log being
        read, nor take the name of an output, also through a link."""
        self.write("a.log", NOTE)
        os.symlink("out/a.evt", self.path("to-output.jsonl"))
        cases = [
            (["--stats-json", "a.log", "a.log", "one.evt"], "--stats-json a.log: is also the input a.log"),
            (["--stats-json", "one.evt", "a.log", "one.evt"], "--stats-json one.evt: is also the output one.evt"),
            (["--stats-json", "a.log", "-o", "out", "a.log"], "--stats-json a.log: is also the input a.log"),
            (["--stats-json", "out/a.evt", "-o", "out", "a.log"],
             "--stats-json out/a.evt: is also the output out/a.evt"),
            (["--stats-json", "to-output.jsonl", "-o", "out", "a.log"],
             "--stats-json to-output.jsonl: is also the output out/a.evt"),
        ]
        for args, refusal in cases:
            with self.subTest(args=args):
                r = run(args, self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""), r.stderr)
                self.assertEqual(r.stderr.decode().splitlines(keepends=True)[0], f"logtoevt: {refusal}\n")
                self.assertIn(USAGE, r.stderr.decode())
                self.assertEqual(self.read("a.log"), NOTE)
                self.assertFalse(os.path.exists(self.path("one.evt")))
                self.assertEqual(os.listdir(self.path("out")), [])
        # a device takes the report and the events alike
        r = run(["-q", "--stats-json", "/dev/null", "a.log", "/dev/null"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        # an output that is a link to the report's name, which is not there yet
        os.symlink("../new.jsonl", self.path("out/a.evt"))
        r = run(["--stats-json", "new.jsonl", "-o", "out", "a.log"], self.dir)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertTrue(r.stderr.decode().startswith("logtoevt: --stats-json new.jsonl: is also the output out/a.evt\n"))
        self.assertFalse(os.path.exists(self.path("new.jsonl")))

    def test_an_existing_output_needs_force(self):
        names = self.songs(3)
        self.write("out/song01.evt", OLD_OUTPUT)
        r = run(["-o", "out", *names], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("logtoevt: out/song01.evt: File exists", r.stderr.decode())
        self.assert_summary(r.stderr, 2, 1, warned_alone(["worked.log", "song02.log"], self.dir))
        self.assertEqual(self.read("out/song01.evt"), OLD_OUTPUT)
        r = run(["-q", "--force", "-o", "out", *names], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("out/song01.evt"), converted_alone("song01.log", self.dir))

    def test_interrupt_leaves_every_output_old_or_complete(self):
        """The regular files, taken first as the largest, are done when the
        signal comes; then three conversions wait for FIFOs, two of them in the
        middle of a log, one for a writer that never comes, and a fourth FIFO
        waits its turn. The batch ends without waiting for them. With unnamed
        files, and with named temporary files that must all go."""
        regular = self.songs(5)
        song = e2e.generated_log("music", 300000, 7)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for unnamed in (True, False):
                with self.subTest(signal=sig.name, unnamed=unnamed):
                    fifos = [f"slow{n}-{sig.name}-{unnamed}.log" for n in (1, 2, 3, 4)]
                    for fifo in fifos:
                        os.mkfifo(self.path(fifo))
                    for name in regular + fifos:
                        self.write("out/" + name[:-4] + ".evt", OLD_OUTPUT)
                    p = subprocess.Popen([e2e.program(), "-f", "-j", "3", "--stats-json", "report.jsonl", "-o",
                                          "out", *fifos, *regular], cwd=self.dir, stderr=subprocess.PIPE,
                                         env=None if unnamed else e2e.no_unnamed_files())
                    writers = []
                    try:
                        for fifo in fifos[:2]:  # each opens once a conversion reads it
                            w = e2e.open_fifo_writer(self.path(fifo), p)
                            w.write(song[:len(song) // 2])
                            w.flush()
                            writers.append(w)
                        # the regular files replaced, and the two FIFOs' conversions
                        # under way with their outputs' files (the report's own waits
                        # beside it until the end)
                        e2e.wait_until(lambda: all(self.read("out/" + n[:-4] + ".evt") != OLD_OUTPUT for n in regular)
                                       and (unnamed or len(self.temporaries("out")) >= 2),
                                       "converted the regular files and started on the FIFOs", p)
                        self.assertEqual(len(self.temporaries("out")), 0 if unnamed else 2)
                        p.send_signal(sig)
                        _, err = p.communicate(timeout=30)  # the logs' writers still there
                    finally:
                        p.kill()
                        p.wait()
                        for w in writers:
                            w.close()
                    self.assertEqual(p.returncode, 128 + sig, err)
                    for name in regular:
                        self.assertEqual(self.read("out/" + name[:-4] + ".evt"), converted_alone(name, self.dir), name)
                    for fifo in fifos:
                        self.assertEqual(self.read("out/" + fifo[:-4] + ".evt"), OLD_OUTPUT, fifo)
                    self.assertEqual(self.temporaries(), [])
                    self.assertRegex(err.decode(), r"logtoevt: 5 converted, 0 failed, \d+ warned, 4 interrupted;")
                    # one object per input, also for those that never started
                    with open(self.path("report.jsonl")) as f:
                        status = {o["file"]: o["status"] for o in map(json.loads, f)}
                    self.assertEqual(status, {**{n: "converted" for n in regular}, **{f: "interrupted" for f in fifos}})

    def test_ctrl_c_on_the_terminal_stops_the_batch(self):
        """Ctrl-C typed on the batch's own terminal while two conversions read
        slow logs: the progress line goes, the outputs are old or complete."""
        regular = self.songs(4)
        fifos = ["slow1.log", "slow2.log"]
        for fifo in fifos:
            os.mkfifo(self.path(fifo))
        for name in regular + fifos:
            self.write("out/" + name[:-4] + ".evt", OLD_OUTPUT)
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(self.dir)
                signal.signal(signal.SIGINT, signal.SIG_DFL)
                os.execv(e2e.program(), [e2e.program(), "-f", "-j", "2", "-o", "out", *fifos, *regular])
            finally:
                os._exit(127)

        class Child:
            returncode = None

            def poll(self):
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    self.returncode = os.waitstatus_to_exitcode(status)
                return self.returncode

        child = Child()
        seen = b""

        def read_screen(seconds):
            nonlocal seen
            while select.select([fd], [], [], seconds)[0]:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                seen += chunk

        writers = [e2e.open_fifo_writer(self.path(fifo), child) for fifo in fifos]
        for w in writers:
            w.write(e2e.generated_log("music", 150000, 3))
            w.flush()
        e2e.wait_until(lambda: read_screen(0.01) or b"4 of 6 files" in seen, "showed the regular files done", child)
        os.write(fd, b"\x03")

        def reads_a_fifo():
            fifo_paths = {os.path.realpath(self.path(fifo)) for fifo in fifos}
            try:
                return any(os.readlink(f"/proc/{pid}/fd/{n}") in fifo_paths for n in os.listdir(f"/proc/{pid}/fd"))
            except OSError:
                return False

        # the interrupt taken: the conversions of the FIFOs give them up
        # before their writers end them
        e2e.wait_until(lambda: read_screen(0.01) or not reads_a_fifo(), "gave up the FIFOs", child)
        for w in writers:
            w.close()
        deadline = time.monotonic() + 30
        while child.poll() is None and time.monotonic() < deadline:
            read_screen(0.05)
        read_screen(0.1)
        os.close(fd)
        self.assertEqual(child.returncode, 130, seen)
        self.assertRegex(seen.decode(), r"\r\x1b\[Klogtoevt: 4 converted, 0 failed, \d+ warned, 2 interrupted; ")
        for name in regular:
            self.assertEqual(self.read("out/" + name[:-4] + ".evt"), converted_alone(name, self.dir), name)
        for fifo in fifos:
            self.assertEqual(self.read("out/" + fifo[:-4] + ".evt"), OLD_OUTPUT, fifo)
        self.assertEqual(self.temporaries(), [])

    def test_no_temporary_file_outlives_an_ending_signal(self):
        """Two conversions with named temporary files (a file system without
        unnamed files) when a signal ends the process: both are removed."""
        env = e2e.no_unnamed_files()
        for sig in (signal.SIGQUIT, signal.SIGUSR1):
            with self.subTest(signal=sig.name):
                fifos = [f"slow{n}-{sig.name}.log" for n in (1, 2)]
                for fifo in fifos:
                    os.mkfifo(self.path(fifo))
                p = subprocess.Popen([e2e.program(), "-q", "-j", "2", "-o", "out", *fifos], cwd=self.dir, env=env,
                                     stderr=subprocess.DEVNULL)
                writers = [e2e.open_fifo_writer(self.path(fifo), p) for fifo in fifos]
                for w in writers:
                    w.write(e2e.generated_log("music", 60000, 5))
                    w.flush()
                deadline = time.monotonic() + 30
                while len(self.temporaries()) < 2 and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertEqual(len(self.temporaries()), 2)
                p.send_signal(sig)
                p.wait(timeout=30)
                for w in writers:
                    try:
                        w.close()
                    except BrokenPipeError:
                        pass
                self.assertIn(p.returncode, (-sig, 128 + sig))
                self.assertEqual(self.temporaries(), [])
                self.assertEqual(os.listdir(self.path("out")), [])

    def test_warnings_quiet_and_strict(self):
        for name, (data, _) in WARNINGS.items():
            self.write(name, data)
        self.write("note.log", NOTE)
        names = sorted(WARNINGS) + ["note.log"]
        expected = sorted(f"logtoevt: {name}: warning: {text}\n" for name, (_, text) in WARNINGS.items())
        with self.subTest("batch"):
            r = run(["-o", "out", *names], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(r.stderr.decode().splitlines(keepends=True)[:-1]), expected)
            self.assert_summary(r.stderr, len(names), 0, len(WARNINGS))
        for name, (data, text) in WARNINGS.items():
            with self.subTest("one file", name=name):
                r = run([name, "one.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()), (0, f"logtoevt: {name}: warning: {text}\n"))
                os.remove(self.path("one.evt"))
                r = run(["-q", name, "one.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(self.read("one.evt"), converted_alone(name, self.dir))
                # --strict: a failure, the old output kept
                self.write("one.evt", OLD_OUTPUT)
                r = run(["--strict", "-f", name, "one.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()),
                                 (1, f"logtoevt: {name}: {text}; a failure with --strict\n"))
                self.assertEqual(self.read("one.evt"), OLD_OUTPUT)
                self.assertEqual(self.temporaries(), [])
                os.remove(self.path("one.evt"))
        with self.subTest("quiet batch"):
            r = run(["-q", "-f", "-o", "out", *names], self.dir)
            self.assertEqual((r.returncode, r.stderr), (0, b""))
        with self.subTest("quiet strict batch"):  # the failures alone
            shutil.rmtree(self.path("out"))
            os.mkdir(self.path("out"))
            r = run(["-q", "--strict", "-o", "out", *names], self.dir)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(sorted(r.stderr.decode().splitlines(keepends=True)),
                             sorted(f"logtoevt: {name}: {text}; a failure with --strict\n"
                                    for name, (_, text) in WARNINGS.items()))
        with self.subTest("strict batch"):
            shutil.rmtree(self.path("out"))
            os.mkdir(self.path("out"))
            r = run(["--strict", "-o", "out", *names], self.dir)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(sorted(r.stderr.decode().splitlines(keepends=True)[:-1]),
                             sorted(f"logtoevt: {name}: {text}; a failure with --strict\n"
                                    for name, (_, text) in WARNINGS.items()))
            self.assert_summary(r.stderr, 1, len(WARNINGS), len(WARNINGS))
            self.assertEqual(os.listdir(self.path("out")), ["note.evt"])

    def test_json_against_evtdump(self):
        names = self.songs(4, size=60000)
        self.write("channel6.log", CHANNEL6)
        odd = os.fsencode("caf") + b"\xe9.log"  # not UTF-8
        with open(os.path.join(os.fsencode(self.dir), odd), "wb") as f:
            f.write(NOTE)
        args = ["--stats-json", "report.jsonl", "-o", "out", *names, "channel6.log", os.fsdecode(odd)]
        r = run(args, self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("report.jsonl"), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        objects = {}
        for line in lines[:-1]:
            obj = json.loads(line.decode("utf-8"))  # strict UTF-8, one object per line
            objects[obj.get("file_hex", obj["file"])] = obj
        self.assertEqual(len(objects), len(names) + 2)
        odd_obj = objects[odd.hex()]
        self.assertEqual(odd_obj["file"], "caf\ufffd.log")
        self.assertEqual(odd_obj["output_hex"], b"out/".hex() + odd[:-4].hex() + b".evt".hex())
        self.assertEqual(objects["channel6.log"]["channel6_key_ons"], 2)
        self.assertEqual(objects["channel6.log"]["warnings"],  # the words, without the command line's option
                         [WARNINGS["channel6.log"][1].removesuffix(" (--channels 1,2,3,4,6)")])
        kinds = ["tone", "volume", "attack", "decay1", "decay2", "sustain", "release", "key"]
        for name in names + ["channel6.log"]:
            with self.subTest(name=name):
                obj = objects[name]
                out = os.path.join("out", name[:-4] + ".evt")
                listing = subprocess.run([e2e.program("evtdump"), "--csv", out], cwd=self.dir, capture_output=True,
                                         timeout=60, check=True).stdout.decode()
                events = list(csv.DictReader(io.StringIO(listing)))
                self.assertEqual(obj["status"], "converted")
                self.assertEqual(obj["output"], out)
                self.assertEqual(obj["bytes_in"], os.path.getsize(self.path(name)))
                self.assertEqual(obj["bytes_out"], os.path.getsize(self.path(out)))
                delays = [e for e in events if e["kind"] == "delay"]
                self.assertEqual(obj["events"]["delay"], len(delays))
                self.assertEqual(obj["long_delays"], sum(e["value"] == "31" for e in delays))
                self.assertEqual(obj["changed_frames"], sum(e["value"] != "31" for e in delays))
                self.assertEqual([voice["voice"] for voice in obj["voices"]], [1, 2, 3, 4, 5])
                for voice in obj["voices"]:
                    for kind in kinds:
                        self.assertEqual(voice[kind], sum(e["kind"] == kind and e["channel"] == str(voice["voice"])
                                                          for e in events), (voice["voice"], kind))
                for kind in kinds:
                    self.assertEqual(obj["events"][kind], sum(e["kind"] == kind for e in events), kind)
                # frames as the driver reads them: from a delay event 32..62 to the next delay event
                starts = [int(e["offset"]) for e in delays] + [obj["bytes_out"]]
                sizes = [(starts[i + 1] - starts[i], int(delays[i]["frame"]))
                         for i in range(len(delays)) if delays[i]["value"] != "31"]
                largest = max(size for size, _ in sizes)
                self.assertEqual(obj["largest_frame_bytes"], largest)
                self.assertEqual(obj["largest_frame"], next(frame for size, frame in sizes if size == largest))
                last_frame = int(events[-1]["frame"])
                self.assertGreaterEqual(obj["frame_ticks"], last_frame)
                self.assertLess(obj["frame_ticks"], last_frame + 31)
                self.assertAlmostEqual(obj["seconds"], obj["frame_ticks"] / 60)
                minutes, seconds = divmod(round(obj["frame_ticks"] * 100 / 60), 6000)
                self.assertEqual(obj["duration"], "%d:%05.2f" % (minutes, seconds / 100))
                # the warnings of the file converted alone, one string each
                alone = run([name, "-"], self.dir).stderr.decode()
                # (the command line's option after the words)
                prefix = f"logtoevt: {name}: warning: "
                warned = [re.sub(r" \(--[a-z-]+[ 0-9,]*\)$", "", line[len(prefix):])
                          for line in alone.splitlines()]
                self.assertEqual(obj["warnings"], warned)
                self.assertAlmostEqual(obj["bytes_per_second"], obj["bytes_out"] / obj["seconds"])

    def test_json_failures_and_standard_output(self):
        self.write("a.log", NOTE)
        r = run(["--stats-json", "-", "-o", "out", "a.log", "missing.log"], self.dir)
        self.assertEqual(r.returncode, 1)
        objects = sorted((json.loads(line) for line in r.stdout.decode().splitlines()), key=lambda o: o["file"])
        self.assertEqual([(o["file"], o["status"]) for o in objects], [("a.log", "converted"), ("missing.log", "failed")])
        self.assertTrue(objects[1]["error"].startswith("logtoevt: missing.log: No such file or directory"))
        r = run(["--stats-json", "-", "a.log", "-"], self.dir)
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertIn("--stats-json -: the events already go to standard output", r.stderr.decode())
        # a report that cannot be written fails the run with the system's reason; the files convert
        r = run(["-q", "-f", "--stats-json", "/dev/full", "-o", "out", "a.log"], self.dir)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr.decode().splitlines(keepends=True)[-1], "logtoevt: /dev/full: No space left on device\n")
        self.assertEqual(self.read("out/a.evt"), converted_alone("a.log", self.dir))
        # a reader of the report that has gone: quiet, as for the events
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = subprocess.run([e2e.program(), "-f", "--stats-json", "-", "-o", "out", "a.log"], cwd=self.dir,
                               stdout=write_end, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(r.returncode, 141, r.stderr)
        self.assert_summary(r.stderr, 1, 0, 0)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)

    def test_stats_totals_in_a_batch(self):
        names = self.songs(3)
        r = run(["-q", "--stats", "-o", "out", *names], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stderr.decode()
        for name in names:
            self.assertIn(f"\n{name}\nduration ", "\n" + text)
        total = text[text.index("total\n"):]
        self.assertRegex(total, r"\nfiles +%d\n" % len(names))
        out_bytes = sum(os.path.getsize(self.path("out/" + n[:-4] + ".evt")) for n in names)
        self.assertRegex(total, r"\nbytes out +%d\n" % out_bytes)
        self.assertRegex(total, r"\nlargest frame +\d+ bytes at frame \d+ of \S+\.log\n")

    def test_progress_only_on_a_terminal(self):
        names = self.songs(6)
        r = run(["-q", "-o", "out", *names], self.dir)
        self.assertNotIn(b"\r", r.stderr)
        shutil.rmtree(self.path("out"))
        os.mkdir(self.path("out"))
        # standard error on a pseudo-terminal, standard output not
        seen = self.on_a_terminal(["-o", "out", *names], stdout=subprocess.DEVNULL)
        self.assertIn(b"of %d files" % len(names), seen)
        # erased before the summary line, which stands alone
        summary = r"\r\x1b\[Klogtoevt: %d converted, 0 failed, %d warned; " % (len(names), warned_alone(names, self.dir))
        self.assertRegex(seen.decode(), summary)
        # the report on standard output, on the same terminal: each line starts a line of its own
        seen = self.on_a_terminal(["-f", "-j", "1", "--stats-json", "-", "-o", "out", *names])
        self.assertEqual(seen.count(b'{"file":'), len(names), seen)
        # rows ready together come together, after the one erasure
        self.assertEqual(len(re.findall(rb'(?:\r\x1b\[K|\}\r\n)\{"file":', seen)), len(names), seen)

    def test_quiet_prints_failures_only(self):
        """-q on a terminal: no warning (the generated songs key channel 6), no
        progress line, no summary; a failure's line alone."""
        names = self.songs(6)
        self.assertGreater(warned_alone(names, self.dir), 0)
        seen = self.on_a_terminal(["-q", "-o", "out", *names], stdout=subprocess.DEVNULL)
        self.assertEqual(seen, b"")
        for one in (["-q", "-f", names[1], "out/one.evt"], ["-q", "-f", "--stats-json", "report.jsonl", names[1]]):
            with self.subTest(args=one):
                self.assertEqual(self.on_a_terminal(one, stdout=subprocess.DEVNULL), b"")
        seen = self.on_a_terminal(["-q", "-f", "-o", "out", *names, "missing.log"], stdout=subprocess.DEVNULL,
                                  status=1)
        self.assertRegex(seen.decode(), r"^logtoevt: missing\.log: No such file or directory \(File not found[^\n]*\)\r\n$")
        for name in names:
            self.assertEqual(self.read("out/" + name[:-4] + ".evt"), converted_alone(name, self.dir), name)

    def test_summary_sizes_as_a_person_reads_them(self):
        """1.5 MiB of frame ticks and a four-byte note; the JSON keeps the bytes."""
        self.write("ticks.log", bytes(3 << 19))
        self.write("note.log", NOTE)
        r = run(["--stats-json", "report.jsonl", "-o", "out", "ticks.log", "note.log"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = os.path.getsize(self.path("out/ticks.evt")) + os.path.getsize(self.path("out/note.evt"))
        self.assertTrue(49.55 * 1024 <= out < 49.65 * 1024, out)  # a delay event 63 for every 31 ticks
        self.assertRegex(r.stderr.decode().splitlines()[-1],
                         r"^logtoevt: 2 converted, 0 failed, 1 warned; 1\.5 MiB in, 49\.6 KiB out; [0-9.]+ s$")
        with open(self.path("report.jsonl")) as f:
            rows = [json.loads(line) for line in f]
        self.assertEqual([o["bytes_in"] for o in rows], [3 << 19, 4])
        self.assertEqual(sum(o["bytes_out"] for o in rows), out)
        # a few bytes stay bytes
        r = run(["-f", "-o", "out", "note.log"], self.dir)
        self.assertRegex(r.stderr.decode(), r"; 4 bytes in, \d+ bytes out; ")

    def test_json_rows_in_the_order_named_whatever_the_jobs(self):
        """Long and short songs named in turn and a missing file: with four at
        once the long ones go first and finish in another order than named,
        yet every run writes the same report, its rows in the named order."""
        names = []
        for n in range(8):
            names.append(f"{n}-{'long' if n % 2 else 'short'}.log")
            self.write(names[-1], e2e.generated_log("music", 300000 if n % 2 else 5000, n + 1))
        names.insert(3, "missing.log")
        reports = set()
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                r = run(["-f", "--stats", "-j", "4", "--stats-json", "report.jsonl", "-o", "out", *names], self.dir)
                self.assertEqual(r.returncode, 1, r.stderr)
                # the budget reports come as the files finish, the long ones first
                lines = r.stderr.decode().splitlines()
                finished = [line for line, after in zip(lines, lines[1:]) if line in names and after.startswith("duration ")]
                self.assertEqual(sorted(finished), sorted(set(names) - {"missing.log"}))
                self.assertNotEqual(finished, [n for n in names if n != "missing.log"])
                with open(self.path("report.jsonl"), "rb") as f:
                    report = f.read()
                self.assertEqual([json.loads(line)["file"] for line in report.splitlines()], names)
                reports.add(report)
        self.assertEqual(len(reports), 1)

    def test_rows_waiting_for_an_earlier_file_stay_bounded(self):
        """A FIFO named first, and 1600 small logs whose rows wait for its row.
        Past a bound the batch converts the FIFO and no other file until it is
        done: fewer files are converted than named while it waits. Then the
        FIFO's writer ends it, or SIGINT does: every row is written, in the
        named order, those of the files finished before the signal too."""
        small = [f"n{i:04}.log" for i in range(1600)]
        for name in small:
            self.write(name, NOTE)
        for ending in ("writer", "SIGINT"):
            with self.subTest(ending=ending):
                shutil.rmtree(self.path("out"))
                os.mkdir(self.path("out"))
                fifo = f"first-{ending}.log"
                os.mkfifo(self.path(fifo))
                names = [fifo, *small]
                if os.path.exists(self.path("report.jsonl")):  # not replaced unforced
                    os.remove(self.path("report.jsonl"))
                p = subprocess.Popen([e2e.program(), "-j", "4", "--stats-json", "report.jsonl", "-o", "out", *names],
                                     cwd=self.dir, stderr=subprocess.PIPE)
                writer = None
                try:
                    writer = e2e.open_fifo_writer(self.path(fifo), p)  # taken once the rows hold enough
                    # the files under way when the FIFO was taken finish; then every thread waits, the
                    # FIFO's reader on its log and the others on it, and no file is converted meanwhile
                    def settled():
                        return e2e.every_thread_sits_in(p.pid, "read", "futex", "poll")
                    e2e.wait_until(settled, "every thread came to wait for the FIFO", p)
                    converted = len(os.listdir(self.path("out")))
                    e2e.wait_until(settled, "every thread still waited for the FIFO", p)
                    self.assertEqual(len(os.listdir(self.path("out"))), converted)
                    self.assertLess(converted, len(small) - 200)
                    self.assertGreater(converted, 200)
                    # the FIFO's row comes first; the report takes its name once whole
                    self.assertFalse(os.path.exists(self.path("report.jsonl")))
                    if ending == "writer":
                        writer.write(NOTE)
                        writer.close()
                    else:  # while the FIFO's conversion waits for its log
                        p.send_signal(signal.SIGINT)
                    _, err = p.communicate(timeout=60)
                finally:
                    p.kill()
                    p.wait()
                    if writer:
                        writer.close()
                with open(self.path("report.jsonl")) as f:
                    rows = [json.loads(line) for line in f]
                self.assertEqual([o["file"] for o in rows], names)
                done = {o["file"] for o in rows if o["status"] == "converted"}
                self.assertEqual(done, {n for n in names if os.path.exists(self.path("out/" + n[:-4] + ".evt"))})
                if ending == "writer":
                    self.assertEqual(p.returncode, 0, err)
                    self.assertEqual(len(done), len(names))
                else:
                    self.assertEqual(p.returncode, 130, err)
                    self.assertEqual(len(done), converted)
                    self.assertEqual({o["status"] for o in rows if o["file"] not in done}, {"interrupted"})
                    self.assertNotIn(fifo, done)

    def on_a_terminal(self, args, stdout=None, status=0):
        """What a batch shows with standard error (and standard output, unless
        given) on a pseudo-terminal; it must end with `status`."""
        main, side = pty.openpty()
        p = subprocess.Popen([e2e.program(), *args], cwd=self.dir, stderr=side,
                             stdout=side if stdout is None else stdout)
        os.close(side)
        seen = b""
        while True:
            ready, _, _ = select.select([main], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(main, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(main)
        self.assertEqual(p.wait(timeout=60), status, seen)
        return seen

if __name__ == "__main__":
    e2e.main()
