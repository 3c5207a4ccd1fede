"""scripts/run.sh as a user starts it from a folder of songs: the names are
that folder's, and the first build says that it is building. The build
itself is stood in for by a cmake on PATH that puts the built converter in
place, so that the script is tested without building twice."""

import os
import shutil
import stat
import subprocess

import e2e
from e2e import WORKED_EXAMPLE, WORKED_EVENTS

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FAKE_CMAKE = """#!/bin/sh
# stands in for the build: records the folder it ran in, puts the converter in place
pwd >> "$CMAKE_LOG"
if [ "$1" = "--build" ]; then mkdir -p build/release && ln -sf "$CONVERTER" build/release/logtoevt; fi
"""


class RunScript(e2e.ScratchTest):
    def setUp(self):
        super().setUp()
        # a checkout of the script alone, with a setup that has nothing to install
        self.checkout = self.path("checkout")
        os.makedirs(os.path.join(self.checkout, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "run.sh"), os.path.join(self.checkout, "scripts"))
        self.script(os.path.join(self.checkout, "scripts", "setup.sh"), "#!/bin/sh\nexit 0\n")
        os.mkdir(self.path("bin"))
        self.script(self.path("bin/cmake"), FAKE_CMAKE)
        os.mkdir(self.path("songs"))
        self.write("songs/song.log", WORKED_EXAMPLE)
        self.env = dict(os.environ, PATH=self.path("bin") + os.pathsep + os.environ["PATH"],
                        CMAKE_LOG=self.path("cmake.log"), CONVERTER=e2e.program())

    def script(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def run_script(self, args, stdin=None):
        return subprocess.run([os.path.join(self.checkout, "scripts", "run.sh"), *args], cwd=self.path("songs"),
                              env=self.env, input=stdin, capture_output=True, timeout=60)

    def test_names_are_taken_from_the_folder_it_was_started_in(self):
        r = self.run_script(["song.log", "out.evt"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("songs/out.evt"), WORKED_EVENTS)
        r = self.run_script([], stdin=b"song.log\ndialogue.evt\n")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(self.read("songs/dialogue.evt"), WORKED_EVENTS)
        self.assertEqual(sorted(os.listdir(self.path("songs"))), ["dialogue.evt", "out.evt", "song.log"])
        # the build ran in the checkout
        with open(self.path("cmake.log")) as f:
            self.assertEqual(set(f.read().split()), {self.checkout})

    def test_first_build_says_that_it_is_building(self):
        first = self.run_script(["song.log", "a.evt"])
        self.assertIn("building logtoevt", first.stderr.decode())
        self.assertEqual(first.stdout, b"")
        again = self.run_script(["-f", "song.log", "a.evt"])
        self.assertEqual((again.returncode, again.stderr), (0, b""))


if __name__ == "__main__":
    e2e.main()
