"""scripts/web.sh as a person starts it: on a free port it serves the page
until Ctrl-C; on a port that another program holds it says so, names the
port and PORT=, and ends without a traceback. PORT=0 lets the system
choose a free port, which the line that says it serves names: a port
found free here could be taken by another program before the script binds
it.

    web_script_test.py
"""

import os
import re
import signal
import socket
import subprocess
import unittest
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "web.sh")


def start(port):
    return subprocess.Popen([SCRIPT], cwd="/", env={**os.environ, "PORT": str(port)}, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


class WebScriptTest(unittest.TestCase):
    def test_a_busy_port_is_named_with_the_way_out(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            run = start(port)
            _, said = run.communicate(timeout=600)
        self.assertEqual(run.returncode, 1)
        self.assertNotIn("Traceback", said)
        self.assertNotIn("serving", said)
        last = said.splitlines()[-1]
        self.assertIn(f"port {port}", last)
        self.assertIn("in use", last)
        self.assertIn(f"PORT={port + 1} scripts/web.sh", last)

    def test_a_free_port_serves_the_page_until_interrupted(self):
        run = start(0)
        try:
            # the line that says it serves comes once the port is taken
            for line in run.stderr:
                if "serving" in line:
                    break
            served = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            self.assertIsNotNone(served, line)
            port = int(served.group(1))
            self.assertNotEqual(port, 0)
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/index.html", timeout=60) as response:
                self.assertIn(b"logtoevt", response.read())
            os.killpg(run.pid, signal.SIGINT)
            _, said = run.communicate(timeout=60)
            self.assertNotIn("Traceback", said)
            self.assertEqual(run.returncode, 0)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
