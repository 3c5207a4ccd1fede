"""The page's conversion of a large log against the browser's own read of
the same file, in headless Chromium, for each kind of log (music with
samples, fm without them, ticks only, random bytes): paired, alternating
runs of

    read      the file read through File.stream() in the page, to its end
    convert   the file chosen in the page's input, until its card offers
              the stream for download (and, apart, until its picture is
              drawn too; its notes are made only when asked for)

each in a freshly loaded page, and the median of the ratios of each pair
(convert over read). Then one more conversion, untimed, in which the
browser's processes are measured until the picture is drawn: the tab's
growth. Prints the median times and the ratios; the page's targets are a
download ready within 1.5 times the read, and a growth under 160 MiB.

Then, apart, the module's own speed: paired, alternating runs of

    module    the page's module in a worker of a page of the benchmark's
              own, converting the file from memory (read whole first,
              untimed) in pieces of 1 MiB, as the page's worker feeds it
    native    the same session, the same code built natively
              (bench/page_session), on the same bytes in the same pieces

and the median of their ratios (module over native): what WebAssembly
costs the conversion, apart from the page's reading and feeding.

    python3 bench/page_speed.py --build-dir build/release --site build/web/site [--runs 7] [--size 256M]
        [--kinds music,fm,ticks,random]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser  # noqa: E402

CONVERTED = "(c => c && !c.matches('.waiting, .converting'))(document.querySelector('.result'))"
DRAWN = "!document.querySelector('.result').matches('.drawing')"

# A file input of the measurement's own, so that the page's does not see the file.
READ_WITH_STREAM = """(async () => {
    const file = document.getElementById('bench-input').files[0];
    const start = performance.now();
    const reader = file.stream().getReader();
    let bytes = 0;
    for (;;) {
        const {done, value} = await reader.read();
        if (done) break;
        bytes += value.length;
    }
    return [performance.now() - start, bytes];
})()"""


# The benchmark's own page and worker, served beside the module: the
# page's worker converts only what its page sends it, and the page's
# policy starts no worker but its own.
MODULE_PAGE = "<!doctype html><title>module</title><input type=file id=log>\n"
MODULE_WORKER = """importScripts('logtoevt_web.js');
const ready = createLogtoevt();
self.onmessage = async (message) => {
  const lib = await ready;
  const log = new Uint8Array(await message.data.arrayBuffer());
  const start = performance.now();
  const session = lib._lte_open();
  let events = 0;
  const take = () => {
    const at = lib._lte_events(session);
    events += lib.HEAPU8.slice(at, at + lib._lte_events_size(session)).length;
    lib._lte_events_taken(session);
  };
  for (let at = 0; at < log.length; at += 1 << 20) {
    const piece = log.subarray(at, at + (1 << 20));
    lib.HEAPU8.set(piece, lib._lte_input(session, piece.length));
    lib._lte_feed(session, piece.length);
    take();
  }
  lib._lte_finish(session);
  take();
  lib._lte_close(session);
  self.postMessage([(performance.now() - start) / 1000, events]);
};
"""
CONVERT_IN_MODULE = """new Promise((resolve, reject) => {
    const worker = new Worker('module_worker.js');
    worker.onmessage = (message) => resolve(message.data);
    worker.onerror = (error) => reject(error.message);
    worker.postMessage(document.getElementById('log').files[0]);
})"""


def module_site(site, folder):
    """A folder with the module and the benchmark's page and worker."""
    os.makedirs(folder)
    for name in ("logtoevt_web.js", "logtoevt_web.wasm"):
        shutil.copy(os.path.join(site, name), folder)
    with open(os.path.join(folder, "index.html"), "w") as f:
        f.write(MODULE_PAGE)
    with open(os.path.join(folder, "module_worker.js"), "w") as f:
        f.write(MODULE_WORKER)
    return folder


def time_module(chrome, url, log):
    """The module's conversion of the log from memory, in a fresh page:
    its seconds and its event bytes."""
    page = chrome.new_page()
    page.send("Page.navigate", {"url": url})
    page.wait_for("document.readyState === 'complete'")
    page.set_files("#log", [log])
    seconds, events = page.evaluate(CONVERT_IN_MODULE, timeout=300)
    page.close()
    return seconds, events


def time_native(build_dir, log):
    """The same conversion natively: its seconds and its event bytes."""
    out = subprocess.run([os.path.join(build_dir, "bench", "page_session"), log], check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def measure_module(chrome, url, build_dir, log, runs):
    """The medians of the paired runs of the module and the native session."""
    time_module(chrome, url, log), time_native(build_dir, log)  # warm-up
    modules, natives, ratios = [], [], []
    for i in range(runs):
        if i % 2 == 0:
            (m, m_events), (n, n_events) = time_module(chrome, url, log), time_native(build_dir, log)
        else:
            (n, n_events), (m, m_events) = time_native(build_dir, log), time_module(chrome, url, log)
        if m_events != n_events:
            raise RuntimeError(f"the module gave {m_events} event bytes, natively {n_events}")
        modules.append(m)
        natives.append(n)
        ratios.append(m / n)
        print(f"  run {i + 1}: module {m:.3f} s, native {n:.3f} s ({m / n:.2f})", file=sys.stderr)
    return {"module": statistics.median(modules), "native": statistics.median(natives),
            "ratio": statistics.median(ratios), "spread": (min(ratios), max(ratios))}


def fresh_page(chrome, url):
    page = chrome.new_page()
    page.set_width(1280)
    page.goto(url)
    page.wait_for("'ready' in document.documentElement.dataset")
    return page


def time_read(chrome, url, log):
    page = fresh_page(chrome, url)
    page.evaluate("(() => { const i = document.createElement('input'); i.type = 'file'; i.id = 'bench-input';"
                  " i.hidden = true; document.body.append(i); })()")
    page.set_files("#bench-input", [log])
    milliseconds, bytes = page.evaluate(READ_WITH_STREAM, timeout=300)
    page.close()
    if bytes != os.path.getsize(log):
        raise RuntimeError(f"the stream gave {bytes} bytes of {os.path.getsize(log)}")
    return milliseconds / 1000


def time_convert(chrome, url, log):
    page = fresh_page(chrome, url)
    start = time.perf_counter()
    page.set_files("#logs", [log])
    page.wait_for(CONVERTED, timeout=300, interval=0.005)
    converted = time.perf_counter() - start
    page.wait_for(DRAWN, timeout=300, interval=0.005)
    drawn = time.perf_counter() - start
    if page.evaluate("document.querySelector('.result').classList.contains('failed')"):
        raise RuntimeError("the conversion failed")
    page.close()
    return converted, drawn


def tab_growth(chrome, url, log):
    """The most that the browser's processes grew by, in MiB, while the
    page converted the log and drew its picture."""
    page = fresh_page(chrome, url)
    before = peak = chrome.renderer_memory()
    page.set_files("#logs", [log])
    while not page.evaluate(f"{CONVERTED} && {DRAWN}"):
        peak = max(peak, chrome.renderer_memory())
        time.sleep(0.01)
    page.close()
    return (peak - before) / (1 << 20)


def measure(chrome, url, log, runs):
    """The medians of the paired runs of one log, and the tab's growth."""
    time_read(chrome, url, log), time_convert(chrome, url, log)  # warm-up
    reads, converts, draws, ratios, drawn_ratios = [], [], [], [], []
    for i in range(runs):
        if i % 2 == 0:
            r, (c, d) = time_read(chrome, url, log), time_convert(chrome, url, log)
        else:
            (c, d), r = time_convert(chrome, url, log), time_read(chrome, url, log)
        reads.append(r)
        converts.append(c)
        draws.append(d)
        ratios.append(c / r)
        drawn_ratios.append(d / r)
        print(f"  run {i + 1}: read {r:.3f} s, converted {c:.3f} s ({c / r:.2f}), "
              f"drawn {d:.3f} s ({d / r:.2f})", file=sys.stderr)
    return {"read": statistics.median(reads), "converted": statistics.median(converts),
            "ratio": statistics.median(ratios), "spread": (min(ratios), max(ratios)),
            "drawn": statistics.median(draws), "drawn_ratio": statistics.median(drawn_ratios),
            "growth": tab_growth(chrome, url, log)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="a native build with loggen")
    parser.add_argument("--site", required=True, help="the web build's site folder")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size", default="256M")
    parser.add_argument("--kinds", default="music,fm,ticks,random", help="the generator's kinds of log, by comma")
    args = parser.parse_args()
    results, modules = {}, {}
    with tempfile.TemporaryDirectory(prefix="logtoevt-page-speed-") as folder:
        server = browser.StaticServer(os.path.abspath(args.site))
        module_server = browser.StaticServer(module_site(args.site, os.path.join(folder, "module")))
        try:
            with browser.Browser() as chrome:
                for kind in args.kinds.split(","):
                    log = os.path.join(folder, f"{kind}.log")
                    subprocess.run([os.path.join(args.build_dir, "bench", "loggen"), kind, args.size, "7", log],
                                   check=True)
                    print(f"{kind}:", file=sys.stderr)
                    results[kind] = measure(chrome, server.url, log, args.runs)
                    print(f"{kind}, the module alone:", file=sys.stderr)
                    modules[kind] = measure_module(chrome, module_server.url, args.build_dir, log, args.runs)
                    os.remove(log)
        finally:
            server.close()
            module_server.close()
    for kind, m in results.items():
        print(f"{args.size} {kind} log: File.stream() read {m['read']:.3f} s; download ready {m['converted']:.3f} s, "
              f"median ratio {m['ratio']:.2f} ({m['spread'][0]:.2f} to {m['spread'][1]:.2f}; target at most 1.5); "
              f"picture {m['drawn']:.3f} s, median ratio {m['drawn_ratio']:.2f}; "
              f"tab grew {m['growth']:.0f} MiB (target under 160)")
    for kind, m in modules.items():
        print(f"{args.size} {kind} log, the module alone: {m['module']:.3f} s in the browser, {m['native']:.3f} s "
              f"natively, median ratio {m['ratio']:.2f} ({m['spread'][0]:.2f} to {m['spread'][1]:.2f})")


if __name__ == "__main__":
    main()
