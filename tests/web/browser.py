"""A headless Chromium driven over the DevTools protocol through a pipe
(--remote-debugging-pipe: JSON messages ended by a NUL byte on file
descriptors 3 and 4), with nothing but the standard library, and a plain
static server for the page on the loopback address."""

import base64
import functools
import http.server
import json
import os
import queue
import subprocess
import tempfile
import threading
import time

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")


class ProtocolError(Exception):
    pass


class Browser:
    """One Chromium with a fresh profile; closed by close() or `with`."""

    def __init__(self):
        self._profile = tempfile.TemporaryDirectory(prefix="logtoevt-chromium-")
        to_browser_read, to_browser_write = os.pipe()
        from_browser_read, from_browser_write = os.pipe()
        # above 4, so that moving them onto 3 and 4 cannot overwrite one another
        child_in = os.dup2(to_browser_read, 20)
        child_out = os.dup2(from_browser_write, 21)
        for fd in (to_browser_read, from_browser_write):
            os.close(fd)
        args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--disable-dev-shm-usage", "--mute-audio", "--autoplay-policy=no-user-gesture-required",
                f"--user-data-dir={self._profile.name}", "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # the sandbox refuses to run as root

        def onto_3_and_4():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        # what the browser says goes to a file, for the reports of failures
        self._log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(args, preexec_fn=onto_3_and_4, pass_fds=(3, 4),
                                        stdout=self._log, stderr=self._log)
        os.close(child_in)
        os.close(child_out)
        self._out = os.fdopen(to_browser_write, "wb", buffering=0)
        self._in = os.fdopen(from_browser_read, "rb", buffering=0)
        self._next_id = 0
        self._lock = threading.Lock()
        self._replies = {}
        self._listeners = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self._in.close()
        self._out.close()
        self._log.close()
        self._profile.cleanup()

    def said(self):
        """The last lines the browser printed, when it has stopped."""
        if self.process.poll() is None:
            return ""
        self._log.seek(0)
        lines = self._log.read().decode(errors="replace").splitlines()[-20:]
        return f"\nchromium ended with status {self.process.returncode}:\n" + "\n".join(lines)

    def _read(self):
        buffer = b""
        while True:
            data = self._in.read(1 << 16)
            if not data:
                break
            buffer += data
            while b"\0" in buffer:
                raw, buffer = buffer.split(b"\0", 1)
                message = json.loads(raw)
                if "id" in message:
                    with self._lock:
                        waiter = self._replies.pop(message["id"], None)
                    if waiter:
                        waiter.put(message)
                else:
                    for listener in list(self._listeners):
                        listener(message)
        for waiter in list(self._replies.values()):
            waiter.put({"error": {"message": "the browser closed the pipe"}})

    def listen(self, listener):
        """Calls listener(message) for every event, on the reading thread."""
        self._listeners.append(listener)

    def post(self, method, params=None, session=None):
        """Sends a command without waiting for its answer (as the reading
        thread must)."""
        with self._lock:
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._write(message)

    def _write(self, message):
        try:
            self._out.write(json.dumps(message).encode() + b"\0")
        except OSError as e:
            time.sleep(0.5)  # for the browser's last words
            raise ProtocolError(f"{message['method']}: {e}{self.said()}") from None

    def send(self, method, params=None, session=None, timeout=60):
        with self._lock:
            self._next_id += 1
            ident = self._next_id
            waiter = queue.Queue()
            self._replies[ident] = waiter
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._write(message)
        try:
            reply = waiter.get(timeout=timeout)
        except queue.Empty:
            raise ProtocolError(f"{method}: no answer within {timeout} s{self.said()}") from None
        if "error" in reply:
            raise ProtocolError(f"{method}: {reply['error'].get('message')}{self.said()}")
        return reply["result"]

    def new_page(self):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, session, target)

    def renderer_memory(self):
        """Resident bytes of the browser's processes other than its own:
        the page's renderer, its workers, the helpers."""
        total = 0
        for pid in descendants(self.process.pid):
            try:
                with open(f"/proc/{pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            total += int(line.split()[1]) * 1024
            except OSError:
                pass
        return total


def descendants(root):
    """Processes below `root`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = int(fields[1])
        except OSError:
            pass
    found, frontier = [], [root]
    while frontier:
        pid = frontier.pop()
        children = [p for p, parent in parents.items() if parent == pid]
        found += children
        frontier += children
    return found


class Page:
    """One tab, and the workers it starts: what they print and throw, and the
    address of every request that any of them makes."""

    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target
        self.console = []
        self.requests = []
        self.sessions = {session}
        browser.listen(self._on_event)
        for domain in ("Page", "Runtime", "Network", "Log"):
            self.send(f"{domain}.enable")
        self.send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True})

    def _on_event(self, message):
        if message.get("sessionId") not in self.sessions:
            return
        method = message["method"]
        if method == "Target.attachedToTarget":
            # a worker, paused until it is watched too
            worker = message["params"]["sessionId"]
            self.sessions.add(worker)
            for domain in ("Runtime", "Network", "Log"):
                self.browser.post(f"{domain}.enable", session=worker)
            self.browser.post("Runtime.runIfWaitingForDebugger", session=worker)
        elif method == "Network.requestWillBeSent":
            self.requests.append(message["params"]["request"]["url"])
        elif method == "Log.entryAdded":
            entry = message["params"]["entry"]
            self.console.append(f"{entry['level']}: {entry['text']} {entry.get('url', '')}")
        elif method == "Runtime.exceptionThrown":
            details = message["params"]["exceptionDetails"]
            self.console.append("exception: " + details.get("exception", {}).get("description", details["text"]))
        elif method == "Runtime.consoleAPICalled":
            params = message["params"]
            self.console.append(params["type"] + ": " + " ".join(str(a.get("value", a.get("description")))
                                                                for a in params["args"]))

    def send(self, method, params=None, timeout=60):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})

    def goto(self, url):
        self.send("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete' && typeof window.logtoevtPreview === 'function'")

    def evaluate(self, expression, timeout=60):
        """The value of a JavaScript expression; promises are awaited."""
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, timeout=timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise ProtocolError(details.get("exception", {}).get("description", details["text"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=120, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"still false after {timeout} s: {expression}\n" + "\n".join(self.console))
            time.sleep(interval)

    def set_files(self, selector, paths):
        root = self.send("DOM.getDocument")["root"]["nodeId"]
        node = self.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.send("DOM.setFileInputFiles", {"nodeId": node, "files": [os.path.abspath(p) for p in paths]})

    def set_width(self, width, height=900):
        self.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                         "deviceScaleFactor": 1, "mobile": False})

    def screenshot(self, path, clip=None):
        """A PNG of the whole page, or of its top left (width, height)."""
        options = {"format": "png", "captureBeyondViewport": True}
        if clip:
            options["clip"] = {"x": 0, "y": 0, "width": clip[0], "height": clip[1], "scale": 1}
        data = self.send("Page.captureScreenshot", options)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))


class StaticServer:
    """The site folder served on 127.0.0.1 at a free port, on a thread."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=folder)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

    def log_message(self, format, *args):
        pass
