"""scripts/run.sh and scripts/evtdump.sh as a user starts them from a
folder of songs: the names are that folder's, and a build says that it is
building and where the two programs are. The build itself is stood in for
by a cmake on PATH that puts the built programs in place, so that the
scripts are tested without building twice."""

import os
import shutil
import stat
import subprocess

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FAKE_CMAKE = """#!/bin/sh
# stands in for the build: records the folder it ran in and its arguments;
# puts the programs in place where they are missing, or anew with REBUILD=1
echo "$(pwd) $*" >> "$CMAKE_LOG"
if [ "$1" = "--build" ]; then
  mkdir -p build/release/tools
  if [ ! -e build/release/logtoevt ] || [ -n "$REBUILD" ]; then
    ln -sfn "$CONVERTER" build/release/logtoevt.new && mv -T build/release/logtoevt.new build/release/logtoevt
  fi
  [ -e build/release/tools/evtdump ] || ln -s "$EVTDUMP" build/release/tools/evtdump
fi
"""


class RunScript(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        # a checkout of the script alone, with a setup that has nothing to install
        self.checkout = self.path("checkout")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        for script in ("run.sh", "evtdump.sh", "build.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", script), os.path.join(self.checkout, "scripts"))
        self.script(os.path.join(self.checkout, "scripts", "setup.sh"), "#!/bin/sh\nexit 0\n")
        os.mkdir(self.path("bin"))
        self.script(self.path("bin/cmake"), FAKE_CMAKE)
        os.mkdir(self.path("songs"))
        self.write("songs/song.log", WORKED_EXAMPLE)
        self.env = dict(os.environ, PATH=self.path("bin") + os.pathsep + os.environ["PATH"],
                        CMAKE_LOG=self.path("cmake.log"), CONVERTER=e2e.program(),
                        EVTDUMP=e2e.program("evtdump"))

    def script(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def run_script(self, args, stdin=None, script="run.sh", env=None):
        return subprocess.run([os.path.join(self.checkout, "scripts", script), *args], cwd=self.path("songs"),
                              env=env or self.env, input=stdin, capture_output=True, timeout=60)

    def test_names_are_taken_from_the_folder_it_was_started_in(self):
        r = self.run_script(["song.log", "out.evt"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("songs/out.evt"), WORKED_EVENTS)
        r = self.run_script([], stdin=b"song.log\ndialogue.evt\n")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("songs/dialogue.evt"), WORKED_EVENTS)
        self.assertEqual(sorted(os.listdir(self.path("songs"))), ["dialogue.evt", "out.evt", "song.log"])
        # the build ran in the checkout, for both programs
        with open(self.path("cmake.log")) as f:
            runs = f.read().splitlines()
        self.assertEqual({run.split()[0] for run in runs}, {self.checkout})
        self.assertIn("--build --preset release --target logtoevt evtdump", "\n".join(runs))

    def test_a_build_says_where_both_programs_are(self):
        release = os.path.join(self.checkout, "build", "release")
        built = (f"run.sh: built {release}/logtoevt\n"
                 f"run.sh: built {release}/tools/evtdump\n")
        first = self.run_script(["song.log", "a.evt"])
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertEqual(first.stderr.decode(), f"run.sh: building logtoevt and evtdump in {release} (once)...\n" + built)
        self.assertEqual(first.stdout, b"")
        self.assertTrue(os.access(os.path.join(release, "tools", "evtdump"), os.X_OK))
        # nothing built: nothing said, in either script
        again = self.run_script(["-f", "song.log", "a.evt"])
        self.assertEqual((again.returncode, again.stderr), (0, b""))
        listing = self.run_script(["a.evt"], script="evtdump.sh")
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        # a program built anew: where they are, without the first build's notice
        rebuilt = self.run_script(["-f", "song.log", "a.evt"], env=dict(self.env, REBUILD="1"))
        self.assertEqual((rebuilt.returncode, rebuilt.stderr.decode()), (0, built))

    def test_evtdump_runs_from_the_checkout(self):
        self.write("songs/song.evt", WORKED_EVENTS)
        r = self.run_script(["--csv", "song.evt"], script="evtdump.sh")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"evtdump.sh: building logtoevt and evtdump", r.stderr)
        alone = subprocess.run([e2e.program("evtdump"), "--csv", "song.evt"], cwd=self.path("songs"),
                               capture_output=True, timeout=60, check=True)
        self.assertEqual(r.stdout, alone.stdout)
        self.assertIn(b"delay", r.stdout)


if __name__ == "__main__":
    e2e.main()
