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

    python3 bench/page_speed.py --build-dir build/release --site build/web/site [--runs 7] [--size 256M]
        [--kinds music,fm,ticks,random]
"""

import argparse
import os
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
    results = {}
    with tempfile.TemporaryDirectory(prefix="logtoevt-page-speed-") as folder:
        server = browser.StaticServer(os.path.abspath(args.site))
        try:
            with browser.Browser() as chrome:
                for kind in args.kinds.split(","):
                    log = os.path.join(folder, f"{kind}.log")
                    subprocess.run([os.path.join(args.build_dir, "bench", "loggen"), kind, args.size, "7", log],
                                   check=True)
                    print(f"{kind}:", file=sys.stderr)
                    results[kind] = measure(chrome, server.url, log, args.runs)
                    os.remove(log)
        finally:
            server.close()
    for kind, m in results.items():
        print(f"{args.size} {kind} log: File.stream() read {m['read']:.3f} s; download ready {m['converted']:.3f} s, "
              f"median ratio {m['ratio']:.2f} ({m['spread'][0]:.2f} to {m['spread'][1]:.2f}; target at most 1.5); "
              f"picture {m['drawn']:.3f} s, median ratio {m['drawn_ratio']:.2f}; "
              f"tab grew {m['growth']:.0f} MiB (target under 160)")


if __name__ == "__main__":
    main()
