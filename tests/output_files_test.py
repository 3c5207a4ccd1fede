"""What the command line does to the files around a conversion: an existing
output replaced only when asked, links followed, files of several names
kept one file, owner and mode kept, no temporary file left by any signal,
and a writable file in a folder that takes no new file still converted."""

import glob
import os
import resource
import shutil
import signal
import stat
import subprocess
import time

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

OLD_OUTPUT = b"the old output"
NOBODY = 65534


def run(args, cwd, prefix=(), program=None, **kwargs):
    kwargs.setdefault("stdout", subprocess.PIPE)
    return subprocess.run(list(prefix) + [program or e2e.program(), *args], cwd=cwd, stderr=subprocess.PIPE,
                          timeout=120, **kwargs)



class OutputFiles(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        self.write("song.log", WORKED_EXAMPLE)

    def temporaries(self, folder=None):
        return glob.glob(os.path.join(folder or self.dir, "**", ".logtoevt-*"), recursive=True)

    def test_existing_output_is_replaced_only_when_forced(self):
        self.write("song.evt", OLD_OUTPUT)
        r = run(["song.log", "song.evt"], self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr.decode()),
                         (1, b"", "logtoevt: song.evt: File exists (use -f or --force to replace it)\n"))
        self.assertEqual(self.read("song.evt"), OLD_OUTPUT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["song.evt", "song.log"])
        # swapped arguments: the log is safe
        self.assertEqual(run(["song.evt", "song.log"], self.dir).returncode, 1)
        self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)
        for force in ("-f", "--force"):
            with self.subTest(force):
                self.write("song.evt", OLD_OUTPUT)
                r = run([force, "song.log", "song.evt"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(self.read("song.evt"), WORKED_EVENTS)

    def test_outputs_that_are_not_regular_files_need_no_force(self):
        os.mkfifo(self.path("out.fifo"))
        reader = subprocess.Popen(["cat", "out.fifo"], cwd=self.dir, stdout=subprocess.PIPE)
        self.assertEqual(run(["song.log", "out.fifo"], self.dir).returncode, 0)
        self.assertEqual(reader.communicate(timeout=60)[0], WORKED_EVENTS)
        self.assertEqual(run(["song.log", "/dev/null"], self.dir).returncode, 0)
        with open(self.path("so.evt"), "wb") as out:
            self.assertEqual(run(["song.log", "-"], self.dir, stdout=out).returncode, 0)
        self.assertEqual(self.read("so.evt"), WORKED_EVENTS)

    def test_links_to_regular_files_keep_the_link_and_replace_the_target(self):
        os.mkdir(self.path("store"))
        cases = [  # link name, link text, the target it leads to
            ("rel.evt", "store/a.evt", "store/a.evt"),
            ("store/up.evt", "../b.evt", "b.evt"),
            ("abs.evt", self.path("store/c.evt"), "store/c.evt"),
            ("chain.evt", "rel.evt", "store/a.evt"),
        ]
        for link, text, target in cases:
            with self.subTest(link=link):
                self.write(target, OLD_OUTPUT)
                if not os.path.lexists(self.path(link)):
                    os.symlink(text, self.path(link))
                r = run(["-f", "song.log", link], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertEqual(os.readlink(self.path(link)), text)
                self.assertEqual(self.read(target), WORKED_EVENTS)
                self.assertEqual(self.temporaries(), [])
        # a link to a file that is not there yet: the target is made, the link stays
        os.symlink("store/new.evt", self.path("dangling.evt"))
        self.assertEqual(run(["song.log", "dangling.evt"], self.dir).returncode, 0)
        self.assertTrue(os.path.islink(self.path("dangling.evt")))
        self.assertEqual(self.read("store/new.evt"), WORKED_EVENTS)

    def test_links_planted_in_a_shared_folder_are_not_followed(self):
        # another user's link in a sticky folder that everybody may write
        # (/tmp): followed, it would have us write where its owner may not
        if os.geteuid() != 0:
            self.skipTest("a link of another user is made as the superuser")
        os.mkdir(self.path("shared"))
        os.chmod(self.path("shared"), 0o1777)
        os.mkdir(self.path("private"))
        self.write("private/kept", OLD_OUTPUT)
        cases = [  # link, its target, force
            ("shared/over.evt", self.path("private/kept"), True),
            ("shared/new.evt", self.path("private/made"), False),
        ]
        for link, target, force in cases:
            with self.subTest(link=link):
                os.symlink(target, self.path(link))
                os.lchown(self.path(link), NOBODY, NOBODY)
                r = run((["-f"] if force else []) + ["song.log", link], self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()), (1, (
                    f"logtoevt: {link}: Permission denied "
                    "(Path/File access error in module LOGTOEVT at address 1100:0042)\n")))
                self.assertTrue(os.path.islink(self.path(link)))
        self.assertEqual(self.read("private/kept"), OLD_OUTPUT)
        self.assertFalse(os.path.exists(self.path("private/made")))
        # the superuser's own link there is followed
        os.symlink(self.path("private/kept"), self.path("shared/own.evt"))
        self.assertEqual(run(["-f", "song.log", "shared/own.evt"], self.dir).returncode, 0)
        self.assertEqual(self.read("private/kept"), WORKED_EVENTS)

    def test_links_to_other_files_are_written_through(self):
        os.symlink("/dev/null", self.path("null.evt"))
        os.symlink("/proc/self/fd/1", self.path("my-stdout"))  # a link of our own, as /dev/stdout is
        os.symlink("my-stdout", self.path("my-stdout-again"))
        self.assertEqual(run(["song.log", "null.evt"], self.dir).returncode, 0)
        for link in ("my-stdout", "my-stdout-again"):
            with self.subTest(link=link):
                # standard output redirected to a file, which exists already: no force needed
                with open(self.path("so.evt"), "wb") as out:
                    r = run(["song.log", link], self.dir, stdout=out)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(self.read("so.evt"), WORKED_EVENTS)
                # and a pipe
                r = run(["song.log", link], self.dir)
                self.assertEqual((r.returncode, r.stdout), (0, WORKED_EVENTS))
                self.assertTrue(os.path.islink(self.path(link)))
        self.assertTrue(os.path.islink(self.path("null.evt")))
        # another process's pipe, whose link names no file ("pipe:[4711]")
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            r = run(["song.log", f"/proc/{cat.pid}/fd/0"], self.dir)
            cat.stdin.close()
            self.assertEqual((r.returncode, r.stderr, cat.stdout.read()), (0, b"", WORKED_EVENTS))
        finally:
            cat.kill()
            cat.wait()
            cat.stdout.close()

    def test_file_of_several_names_is_replaced_by_a_rename_and_its_other_names_keep_the_old_content(self):
        for env in (None, e2e.no_unnamed_files()):
            with self.subTest(unnamed=env is None):
                for name in ("a.evt", "b.evt", "c.evt"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                self.write("a.evt", OLD_OUTPUT)
                os.chmod(self.path("a.evt"), 0o640)
                os.link(self.path("a.evt"), self.path("b.evt"))
                inode = os.stat(self.path("a.evt")).st_ino
                r = run(["-f", "song.log", "a.evt"], self.dir, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual((self.read("a.evt"), self.read("b.evt")), (WORKED_EVENTS, OLD_OUTPUT))
                self.assertNotEqual(os.stat(self.path("a.evt")).st_ino, inode)
                self.assertEqual(os.stat(self.path("b.evt")).st_ino, inode)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("a.evt")).st_mode), 0o640)
                # -v says so, with the count of the other names
                os.link(self.path("b.evt"), self.path("c.evt"))
                r = run(["-v", "-f", "song.log", "b.evt"], self.dir, env=env)
                self.assertEqual((r.returncode, r.stderr.decode()), (0, (
                    "logtoevt: b.evt: replaced by a new file under this name; its 1 other name (a hard link) "
                    "keeps the old content\n")))
                self.assertEqual((self.read("b.evt"), self.read("c.evt")), (WORKED_EVENTS, OLD_OUTPUT))
                self.assertEqual(self.temporaries(), [])
        cases = [  # arguments, what -v says
            (["-v", "song.log", "new.evt"], "logtoevt: new.evt: written as a new file\n"),
            (["-v", "-f", "song.log", "new.evt"], "logtoevt: new.evt: replaced by a new file under its name\n"),
            (["-v", "song.log", "-"], ""),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                r = run(args, self.dir)
                self.assertEqual((r.returncode, r.stderr.decode()), (0, said))
        self.write("song.evt", WORKED_EVENTS)
        self.write("a.svg", OLD_OUTPUT)
        os.link(self.path("a.svg"), self.path("b.svg"))
        r = run(["-v", "-f", "--svg", "a.svg", "song.evt"], self.dir, program=e2e.program("evtdump"))
        self.assertEqual((r.returncode, r.stderr.decode()), (0, (
            "evtdump: a.svg: replaced by a new file under this name; its 1 other name (a hard link) "
            "keeps the old content\n")))
        self.assertEqual(self.read("b.svg"), OLD_OUTPUT)
        self.assertTrue(self.read("a.svg").startswith(b"<svg"))

    def test_killed_replacements_of_a_file_of_several_names_leave_it_wholly_old_or_wholly_new(self):
        """SIGKILL aimed at the end of the replace: 40 trials, with and without unnamed files."""
        self.write("long.log", e2e.generated_log("ticks", 16_000_000, 3))
        os.mkdir(self.path("out"))
        self.assertEqual(run(["long.log", "out/new.evt"], self.dir).returncode, 0)
        new = self.read("out/new.evt")
        old = bytes(b ^ 0x55 for b in new[: len(new) // 2]) + b"\0" * (len(new) - len(new) // 2)  # as long, other
        a_evt = self.path("out/a.evt")
        killed = 0
        for trial in range(40):
            unnamed = trial % 2 == 0
            with self.subTest(trial=trial, unnamed=unnamed):
                for name in [a_evt, self.path("out/b.evt")] + self.temporaries():
                    if os.path.exists(name):
                        os.unlink(name)
                self.write("out/a.evt", old)
                os.link(a_evt, self.path("out/b.evt"))
                inode = os.stat(a_evt).st_ino
                # the aim moves from the last tenth of the bytes to all of them, then to the rename itself
                aim = len(new) * (90 + trial // 3) // 100 if trial < 32 else len(new) if trial < 36 else None
                p = subprocess.Popen([e2e.program(), "-f", "long.log", "out/a.evt"], cwd=self.dir,
                                     env=None if unnamed else e2e.no_unnamed_files(), stderr=subprocess.DEVNULL)
                try:
                    # waits on the file the process writes, or on the name's new file, and kills at once
                    while p.poll() is None and (e2e.size_written(p.pid, self.path("out")) < aim if aim is not None
                                                else os.stat(a_evt).st_ino == inode):
                        pass
                    p.send_signal(signal.SIGKILL)
                finally:
                    killed += p.wait(timeout=60) == -signal.SIGKILL
                a = self.read("out/a.evt")
                self.assertIn(a, (old, new), f"a mix of {len(a)} bytes")
                self.assertEqual(self.read("out/b.evt"), old)
        self.assertGreater(killed, 0, "every run ended before its kill")

    def test_failed_conversion_leaves_a_file_of_several_names_as_it_was(self):
        self.write("song.log", bytes([1, 0x28, 0xF0, 0, 1, 0x28, 0x00, 0]) * 60000)
        self.write("a.evt", OLD_OUTPUT)
        os.link(self.path("a.evt"), self.path("b.evt"))

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        r = run(["-f", "song.log", "a.evt"], self.dir, preexec_fn=limit_file_size)
        self.assertEqual(r.returncode, 1)
        self.assertTrue(r.stderr.decode().startswith("logtoevt: a.evt: File too large (Disk full"), r.stderr)
        self.assertEqual((self.read("a.evt"), self.read("b.evt")), (OLD_OUTPUT, OLD_OUTPUT))
        self.assertEqual(self.temporaries(), [])

    def test_replaced_file_keeps_its_owner_group_and_mode(self):
        if os.geteuid() != 0:
            self.skipTest("only root may give a file to another user")
        prefix, program = self.unprivileged()
        os.mkdir(self.path("nobodys"))
        os.chown(self.path("nobodys"), NOBODY, NOBODY)
        cases = [  # who replaces, the old file's owner and mode, the new file's owner and mode
            ((), NOBODY, 0o640, NOBODY, 0o640),
            ((), NOBODY, 0o6755, NOBODY, 0o6755),
            # nobody cannot give root's file back to root: no set-ID bits for nobody's file
            (prefix, 0, 0o6777, NOBODY, 0o777),
        ]
        for env in (None, e2e.no_unnamed_files(for_others=True)):
            for who, owner, mode, new_owner, new_mode in cases:
                with self.subTest(unnamed=env is None, by="nobody" if who else "root", mode=oct(mode)):
                    self.write("nobodys/song.evt", OLD_OUTPUT)
                    os.chown(self.path("nobodys/song.evt"), owner, owner)
                    os.chmod(self.path("nobodys/song.evt"), mode)
                    r = run(["-f", "song.log", "nobodys/song.evt"], self.dir, prefix=who, program=program, env=env)
                    self.assertEqual(r.returncode, 0)
                    st = os.stat(self.path("nobodys/song.evt"))
                    self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (new_owner, new_owner, new_mode))
                    self.assertEqual(self.read("nobodys/song.evt"), WORKED_EVENTS)

    def test_writable_file_in_a_folder_that_takes_no_new_file(self):
        prefix, program = self.unprivileged()
        os.mkdir(self.path("shut"))
        os.mkdir(self.path("tmp"))
        os.chmod(self.path("tmp"), 0o777)
        self.write("shut/out.evt", OLD_OUTPUT)
        os.chmod(self.path("shut/out.evt"), 0o666)
        self.write("shut/out.svg", OLD_OUTPUT)
        os.chmod(self.path("shut/out.svg"), 0o666)
        self.write("song.evt", WORKED_EVENTS)
        inode = os.stat(self.path("shut/out.evt")).st_ino
        os.chmod(self.path("shut"), 0o555)
        try:
            for env in (dict(os.environ), e2e.no_unnamed_files(for_others=True)):
                with self.subTest(unnamed="LD_PRELOAD" not in env):
                    env["TMPDIR"] = self.path("tmp")
                    r = run(["-f", "song.log", "shut/out.evt"], self.dir, prefix=prefix, program=program, env=env)
                    # the one replacement that a kill could leave mixed is named
                    self.assertEqual((r.returncode, r.stderr.decode()), (0, (
                        "logtoevt: shut/out.evt: warning: copied into the old file in place, as its folder takes "
                        "no new file (a kill during such a copy leaves part old, part new)\n")))
                    self.assertEqual(self.read("shut/out.evt"), WORKED_EVENTS)
                    self.assertEqual(os.stat(self.path("shut/out.evt")).st_ino, inode)
                    self.assertEqual(os.listdir(self.path("tmp")), [])
                    self.write("shut/out.evt", OLD_OUTPUT)
            # evtdump's files take the same way, and it says so too
            evtdump = e2e.program("evtdump")
            if prefix:
                evtdump = shutil.copy(evtdump, self.path("evtdump"))
                os.chmod(evtdump, 0o755)
            env = dict(os.environ, TMPDIR=self.path("tmp"))
            r = run(["-f", "--svg", "shut/out.svg", "song.evt"], self.dir, prefix=prefix, program=evtdump, env=env)
            self.assertEqual((r.returncode, r.stderr.decode()), (0, (
                "evtdump: shut/out.svg: warning: copied into the old file in place, as its folder takes "
                "no new file (a kill during such a copy leaves part old, part new)\n")))
            self.assertTrue(self.read("shut/out.svg").startswith(b"<svg"))
            # a temporary folder that cannot take the events either is named
            env = dict(os.environ, TMPDIR=self.path("missing"))
            r = run(["-f", "song.log", "shut/out.evt"], self.dir, prefix=prefix, program=program, env=env)
            self.assertEqual((r.returncode, r.stderr.decode()), (1, (
                f"logtoevt: shut/out.evt: its folder takes no new file, nor does the temporary folder "
                f"{self.path('missing')}: No such file or directory "
                "(Path not found in module LOGTOEVT at address 1100:00D2)\n")))
            self.assertEqual(self.read("shut/out.evt"), OLD_OUTPUT)
        finally:
            os.chmod(self.path("shut"), 0o755)

    def test_new_files_follow_the_umask_and_replacements_are_never_wider(self):
        prefix, program = self.unprivileged()
        for env in (None, e2e.no_unnamed_files(for_others=True)):
            with self.subTest(unnamed=env is None):
                for name in ("new.evt", "old.evt"):
                    if os.path.exists(self.path(name)):
                        os.unlink(self.path(name))
                self.write("old.evt", OLD_OUTPUT)
                os.chmod(self.path("old.evt"), 0o600)
                if os.geteuid() == 0:
                    os.chown(self.path("old.evt"), NOBODY, NOBODY)  # the user's own file
                umask = ["sh", "-c", 'umask 027 && exec "$0" "$@"']
                self.assertEqual(run(["song.log", "new.evt"], self.dir, prefix=prefix + umask, program=program,
                                     env=env).returncode, 0)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("new.evt")).st_mode), 0o640)
                self.assertEqual(run(["-f", "song.log", "old.evt"], self.dir, prefix=prefix + umask, program=program,
                                     env=env).returncode, 0)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("old.evt")).st_mode), 0o600)

    def wait_for_the_file_of_the_events(self, pid):
        """Until the process has a file open in the folder besides its input."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            fds = os.path.join("/proc", str(pid), "fd")
            for fd in os.listdir(fds):
                try:
                    target = os.readlink(os.path.join(fds, fd))
                except OSError:
                    continue
                if target.startswith(self.dir + "/") and not target.endswith("in.fifo"):
                    return
            time.sleep(0.01)
        self.fail("the program opened no file for the events")

    def test_no_temporary_file_outlives_a_signal(self):
        """While the log comes slowly through a FIFO, each signal that ends the program."""
        for env in (None, e2e.no_unnamed_files(for_others=True)):
            for sig in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGKILL,
                        signal.SIGINT, signal.SIGTERM):
                unnamed = env is None
                if sig == signal.SIGKILL and not unnamed:
                    continue  # nothing can remove a named file after SIGKILL
                with self.subTest(signal=sig.name, unnamed=unnamed):
                    fifo = self.path("in.fifo")
                    if not os.path.exists(fifo):
                        os.mkfifo(fifo)
                    for left in [self.path("out.evt")] + self.temporaries():
                        if os.path.exists(left):
                            os.unlink(left)  # by an earlier case that failed
                    p = subprocess.Popen([e2e.program(), "in.fifo", "out.evt"], cwd=self.dir, env=env,
                                         stderr=subprocess.DEVNULL)
                    with e2e.open_fifo_writer(fifo, p) as w:
                        w.write(e2e.generated_log("music", 60000, 5))
                        w.flush()
                        self.wait_for_the_file_of_the_events(p.pid)
                        # an unnamed file is open and has no name
                        self.assertEqual(bool(self.temporaries()), not unnamed)
                        p.send_signal(sig)
                        p.wait(timeout=30)
                    self.assertIn(p.returncode, (-sig, 128 + sig))
                    self.assertFalse(os.path.exists(self.path("out.evt")))
                    self.assertEqual(self.temporaries(), [])

    def test_a_temporary_file_that_a_kill_left_is_named_by_the_next_run_in_its_folder(self):
        os.mkdir(self.path("evt"))
        fifo = self.path("in.fifo")
        os.mkfifo(fifo)
        p = subprocess.Popen([e2e.program(), "in.fifo", "evt/song.evt"], cwd=self.dir, env=e2e.no_unnamed_files(),
                             stderr=subprocess.DEVNULL)
        with e2e.open_fifo_writer(fifo, p) as w:
            w.write(e2e.generated_log("music", 60000, 5))
            w.flush()
            self.wait_for_the_file_of_the_events(p.pid)
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=30)
        [left] = self.temporaries()
        name = "evt/" + os.path.basename(left)
        said = f"warning: a temporary file of an interrupted run: {name}\n"
        self.write("song.evt", WORKED_EVENTS)
        cases = [  # program, arguments, what it says
            ("logtoevt", ["song.log", "evt/a.evt"], "logtoevt: " + said),
            ("logtoevt", ["-f", "song.log", "evt/a.evt"], "logtoevt: " + said),
            # a batch names it once, however many files it writes there
            ("logtoevt", ["-f", "--stats-json", "evt/r.jsonl", "-o", "evt", "song.log", "song?1.log"],
             "logtoevt: " + said),
            ("evtdump", ["-f", "--svg", "evt/a.svg", "--midi", "evt/a.mid", "song.evt"], "evtdump: " + said),
            # a run that failed once it wrote there names it too (a key-on on channel 6, with --strict)
            ("logtoevt", ["--strict", "warned.log", "evt/b.evt"], "logtoevt: " + said),
            # a run that writes nothing there, or writes elsewhere, does not look
            ("logtoevt", ["missing.log", "evt/b.evt"], ""),
            ("logtoevt", ["-f", "song.log", "a.evt"], ""),
        ]
        shutil.copy(self.path("song.log"), self.path("song?1.log"))
        self.write("warned.log", bytes([1, 0x28, 0xF6, 0]))
        for program, args, message in cases:
            with self.subTest(program=program, args=args):
                r = run(args, self.dir, program=e2e.program(program), env=e2e.no_unnamed_files())
                lines = r.stderr.decode().splitlines(keepends=True)
                self.assertEqual([line for line in lines if "temporary" in line], [message] if message else [])
                self.assertEqual(self.temporaries(), [left])  # never removed: its run cannot be known dead
        # quiet, nothing is said; where unnamed files are made, nothing is left to name nor looked for
        r = run(["-q", "-f", "song.log", "evt/a.evt"], self.dir, env=e2e.no_unnamed_files())
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        r = run(["-f", "song.log", "evt/a.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_replacing_syncs_the_new_file_first_and_a_new_name_does_not_wait(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is needed to see the system calls")

        def calls(args):
            trace = self.path("trace")
            # the leak checker cannot run under a tracer
            env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
            r = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,"
                                "renameat2,linkat", e2e.program(), *args], cwd=self.dir, capture_output=True,
                               timeout=120, env=env)
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(trace) as f:
                return [line.split("(")[0].split()[-1] for line in f if "(" in line]

        self.assertNotIn("fsync", calls(["song.log", "new.evt"]))
        replacing = calls(["-f", "song.log", "new.evt"])
        self.assertIn("fsync", replacing)
        named = [c for c in replacing if c.startswith("rename")]
        self.assertTrue(named and replacing.index("fsync") < replacing.index(named[0]), replacing)

    def test_names_with_control_characters_are_quoted_in_messages(self):
        # a line break in a name must not make a line of its own on standard
        # error: every expected line is whole, its line break included
        os.mkdir(self.path("out"))
        cases = [  # arguments, the line on standard error
            (["-q", "a\nlogtoevt: 9 converted.log", "x.evt"],
             "logtoevt: $'a\\nlogtoevt: 9 converted.log': No such file or directory "
             "(File not found in module LOGTOEVT at address 1100:0091)\n"),
            (["-q", "song.log", "no\tfolder\x1b[2J/x.evt"],
             "logtoevt: $'no\\tfolder\\x1B[2J/x.evt': No such file or directory "
             "(Path not found in module LOGTOEVT at address 1100:0032)\n"),
            (["-o", "out", "it's\r.log"],
             "logtoevt: $'it\\'s\\r.log': No such file or directory "
             "(File not found in module LOGTOEVT at address 1100:0091)\n"
             "logtoevt: 0 converted, 1 failed, 0 warned; 0 bytes in, 0 bytes out; "),
            (["-o", "out/", "a\n.log", "b/a\n.log"],
             "logtoevt: $'a\\n.log' and $'b/a\\n.log' would both write $'out/a\\n.evt'\n"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                r = run(args, self.dir)
                self.assertNotEqual(r.returncode, 0)
                self.assertTrue(r.stderr.decode().startswith(line), r.stderr)
        self.write("warned\n.log", bytes([1, 0x28, 0xF6, 0]))  # a key-on on channel 6
        r = run(["warned\n.log", "w.evt"], self.dir)
        self.assertEqual((r.returncode, r.stderr.decode()), (0, "logtoevt: $'warned\\n.log': warning: 1 key-on on "
                                                                "channel 6, which the five voices never carry: "
                                                                "voices on channels 1,2,3,4,6 would keep the most, "
                                                                "leaving out channel 5 and its 0 key-ons "
                                                                "(--channels 1,2,3,4,6)\n"))

    def test_command_line_takes_any_name_the_system_takes(self):
        names = ["song?1.log", "x*.evt", "tab\there.evt"]
        self.write(names[0], WORKED_EXAMPLE)
        for out in names[1:]:
            with self.subTest(out=out):
                r = run([names[0], out], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(self.read(out), WORKED_EVENTS)
        # the dialogue keeps its rule
        r = e2e.run_dialogue(["song?1.log", "y.evt"], self.dir)
        self.assertIn("Bad file name in module LOGTOEVT", r.stdout.decode())

    def test_one_rule_for_input_and_output_naming_one_file(self):
        os.link(self.path("song.log"), self.path("hard.log"))
        os.symlink("song.log", self.path("soft.log"))
        refused = ["song.log", "hard.log", "soft.log", "./song.log"]
        for out in refused:
            with self.subTest(out=out):
                r = run(["-f", "song.log", out], self.dir)
                self.assertEqual(r.returncode, 1)
                self.assertIn("input and output are the same file", r.stderr.decode())
                r = e2e.run_dialogue(["song.log", out], self.dir)
                self.assertIn("Path/File access error in module LOGTOEVT at address 1100:0070", r.stdout.decode())
                self.assertEqual(self.read("song.log"), WORKED_EXAMPLE)
        # a device may be both ends (an empty log: quiet about it)
        r = run(["-q", "/dev/null", "/dev/null"], self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        r = e2e.run_dialogue(["/dev/null", "/dev/null"], self.dir)
        self.assertEqual(r.stdout.decode(), "\ninfile ? /dev/null\noutfile ? /dev/null\n\nOpening files...\nConverting...\n\n")


if __name__ == "__main__":
    e2e.main()
