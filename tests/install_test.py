"""Installation, end to end: cmake --install into a scratch prefix, another
project built against it with find_package(logtoevt), and the Debian
package that cpack makes."""

import glob
import os
import shutil
import subprocess

import e2e
from e2e import WORKED_EVENTS

CONSUMER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "consumer")


def run(args, **kwargs):
    r = subprocess.run(args, capture_output=True, timeout=600, **kwargs)
    assert r.returncode == 0, (args, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))
    return r


class Install(e2e.ScratchTest):
    def test_installed_tree_serves_another_project(self):
        prefix = self.path("prefix")
        run(["cmake", "--install", e2e.BUILD_DIR, "--prefix", prefix])
        files = {os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs}
        libdir = os.path.dirname(next(f for f in files if f.endswith("liblogtoevt.a")))
        for expected in ("bin/logtoevt", "bin/evtdump", "include/logtoevt/logtoevt.h",
                         f"{libdir}/cmake/logtoevt/logtoevtConfig.cmake",
                         f"{libdir}/cmake/logtoevt/logtoevtConfigVersion.cmake",
                         "share/man/man1/logtoevt.1", "share/man/man1/evtdump.1"):
            self.assertIn(expected, files)
        # the README with the pages and pictures it links to, beside it as in the checkout
        docs = os.path.join(os.path.dirname(CONSUMER), "..", "docs")
        for name in ["README.md"] + [f"docs/{page}" for page in sorted(os.listdir(docs))]:
            self.assertIn(f"share/doc/logtoevt/{name}", files)
        # the public headers, and nothing of the library's insides
        self.assertEqual(sorted(f for f in files if f.startswith("include/")),
                         [f"include/logtoevt/{h}.h" for h in ("chip_watcher", "converter", "event_format",
                                                              "event_stream", "logtoevt", "report")])

        configure = ["cmake", "-S", CONSUMER, "-B", self.path("consumer"), f"-DCMAKE_PREFIX_PATH={prefix}",
                     f"-DCMAKE_CXX_COMPILER={e2e.cache_value('CMAKE_CXX_COMPILER')}",
                     f"-DCMAKE_BUILD_TYPE={e2e.cache_value('CMAKE_BUILD_TYPE')}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        run(configure)
        run(["cmake", "--build", self.path("consumer")])
        r = run([os.path.join(self.path("consumer"), "consumer")])
        self.assertEqual(r.stdout.decode(), 'logtoevt 1.0.0: 36 event bytes, 0:00.07, as expected, '
                                            '{"file":"song.log","output":"song.evt","\n')

        r = run([os.path.join(prefix, "bin", "logtoevt"), "-", "-"], input=bytes(
            [1, 0xA4, 0x22, 1, 0xA0, 0x69, 1, 0x28, 0xF0, 0, 0, 0, 1, 0x28, 0x00, 0]))
        self.assertEqual(r.stdout, WORKED_EVENTS)
        r = run([os.path.join(prefix, "bin", "evtdump"), "--version"])
        self.assertEqual(r.stdout, b"evtdump 1.0.0\n")

    def test_man_pages_format_cleanly(self):
        if not shutil.which("groff"):
            self.skipTest("groff is needed to format the man pages")
        for page in ("logtoevt.1", "evtdump.1"):
            with self.subTest(page):
                source = os.path.join(os.path.dirname(CONSUMER), "..", "man", page)
                r = run(["groff", "-man", "-Tutf8", "-ww", "-z", source])
                self.assertEqual(r.stderr, b"")

    def test_debian_package(self):
        if not shutil.which("cpack") or not shutil.which("dpkg-deb"):
            self.skipTest("cpack and dpkg-deb are needed for the Debian package")
        out = self.path("package")
        run(["cpack", "-G", "DEB", "--config", os.path.join(e2e.BUILD_DIR, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        deb = debs[0]
        listing = run(["dpkg-deb", "-c", deb]).stdout.decode()
        names = {line.split()[-1] for line in listing.splitlines()}
        for expected in ("./usr/bin/logtoevt", "./usr/bin/evtdump", "./usr/include/logtoevt/logtoevt.h",
                         "./usr/share/man/man1/logtoevt.1", "./usr/share/man/man1/evtdump.1",
                         "./usr/share/bash-completion/completions/logtoevt",
                         "./usr/share/bash-completion/completions/evtdump"):
            self.assertIn(expected, names)
        self.assertTrue(any(n.endswith("/liblogtoevt.a") for n in names), names)
        self.assertTrue(any(n.endswith("/cmake/logtoevt/logtoevtConfig.cmake") for n in names), names)
        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"]).stdout.decode()
        self.assertIn("Package: logtoevt\n", fields)
        self.assertIn("Version: 1.0.0\n", fields)
        self.assertRegex(fields, r"Depends: .*libc6")
        # the unpacked programs run
        root = self.path("root")
        run(["dpkg-deb", "-x", deb, root])
        r = run([os.path.join(root, "usr", "bin", "logtoevt"), "--version"])
        self.assertEqual(r.stdout, b"logtoevt 1.0.0\n")
        # and dpkg accepts it: dependencies there, no file of another package in the way
        if os.geteuid() == 0 and shutil.which("dpkg"):
            run(["dpkg", "--dry-run", "-i", deb])


if __name__ == "__main__":
    e2e.main()
