#!/usr/bin/env python3
"""Messages per second from four tracers, each a process of its own sending
50,000 lines of 60 bytes as fast as it can, until the last one has arrived:
- through velt-view --serve --record --quiet with the page open in headless
  Chromium, until the page shows every message and the recording holds them;
- against velt-view --json > /dev/null --count, until velt-view has written
  the last one;
- and velt-view --json --record > /dev/null --count, until it has written the
  last line and the last batch of the recording.
The rounds alternate, in a region of the benchmark's own."""

import argparse
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

TRACERS = 4


def ready(proc):
    err = ""
    end = time.monotonic() + 20
    while "velt-view: ready\n" not in err:
        if time.monotonic() > end:
            raise RuntimeError("velt-view did not get ready: " + err)
        err += proc.stderr.readline()
    return err


def tracers(tracer, each, env):
    return [subprocess.Popen([tracer, str(each)], env=env) for _ in range(TRACERS)]


def reap(procs):
    for p in procs:
        if p.wait(120) != 0:
            raise RuntimeError("a tracer failed")


def peer(a, env, each):
    total = TRACERS * each
    with open(os.devnull, "w") as null:
        v = subprocess.Popen([a.velt_view, "--json", "--view", "5-5,<", "--count", str(total)], env=env,
                             stdout=null, stderr=subprocess.PIPE, text=True)
        ready(v)
        start = time.monotonic()
        ts = tracers(a.tracer, each, env)
        if v.wait(120) != 0:
            raise RuntimeError("velt-view --json failed")
        took = time.monotonic() - start
        reap(ts)
    return total / took


def recorded(a, env, each, scratch, n):
    """velt-view --json > /dev/null as the peer, recording as well: until it has
    written the last line and the recording holds every message."""
    total = TRACERS * each
    record = os.path.join(scratch, "rec%d.db" % n)
    with open(os.devnull, "w") as null:
        v = subprocess.Popen([a.velt_view, "--json", "--record", record, "--view", "5-5,<", "--count", str(total)],
                             env=env, stdout=null, stderr=subprocess.PIPE, text=True)
        ready(v)
        start = time.monotonic()
        ts = tracers(a.tracer, each, env)
        if v.wait(120) != 0:
            raise RuntimeError("velt-view --json --record failed")
        took = time.monotonic() - start
        reap(ts)
    rows = sqlite3.connect(record).execute("SELECT count(*) FROM messages").fetchone()[0]
    if rows != total:
        raise RuntimeError("the recording holds %d messages, not %d" % (rows, total))
    os.unlink(record)
    return total / took


def page(a, env, each, driver, scratch, n):
    total = TRACERS * each
    record = os.path.join(scratch, "bench%d.db" % n)
    v = subprocess.Popen([a.velt_view, "--serve", "127.0.0.1:0", "--record", record, "--quiet", "--view", "5-5,<"],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        return page_run(a, env, each, driver, v, record, total)
    finally:
        if v.poll() is None:
            v.kill()
            v.wait()


def page_run(a, env, each, driver, v, record, total):
    err = ready(v)
    url = re.search(r"page at (http://\S+)\n", err).group(1)
    driver.get(url)
    end = time.monotonic() + 20
    while not driver.find_elements(By.CSS_SELECTOR, ".pane .shown"):
        if time.monotonic() > end:
            raise RuntimeError("the page shows no pane")
        time.sleep(0.05)
    shown = driver.find_element(By.CSS_SELECTOR, ".pane .shown")
    time.sleep(0.5)  # the event stream is open
    start = time.monotonic()
    ts = tracers(a.tracer, each, env)
    want = "%d of %d" % (total, total)
    end = start + 120
    while shown.text != want:
        if time.monotonic() > end:
            raise RuntimeError("the page shows %r, not %r" % (shown.text, want))
        time.sleep(0.01)
    took = time.monotonic() - start
    reap(ts)
    v.send_signal(signal.SIGTERM)
    if v.wait(60) != 0:
        raise RuntimeError("velt-view --serve failed")
    rows = sqlite3.connect(record).execute("SELECT count(*) FROM messages").fetchone()[0]
    if rows != total:
        raise RuntimeError("the recording holds %d messages, not %d" % (rows, total))
    os.unlink(record)
    return total / took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--velt-view", required=True)
    ap.add_argument("--tracer", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--each", type=int, default=50000)
    a = ap.parse_args()
    scratch = tempfile.mkdtemp(prefix="velt-web-bench-")
    ns = "webbench%d" % os.getpid()
    env = dict(os.environ, VELTPLAT_NAMESPACE=ns, XDG_STATE_HOME=os.path.join(scratch, "state"))
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                 "--user-data-dir=" + os.path.join(scratch, "profile")]:
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(executable_path=shutil.which("chromedriver")), options=opts)
    results = {"page": [], "peer": [], "record": []}
    try:
        for n in range(a.rounds):
            results["peer"].append(peer(a, env, a.each))
            results["page"].append(page(a, env, a.each, driver, scratch, n))
            results["record"].append(recorded(a, env, a.each, scratch, n))
            print("round %d: --json > /dev/null %.0f k/s, --serve --record with the page %.0f k/s, "
                  "--json --record %.0f k/s" % (n + 1, results["peer"][-1] / 1000, results["page"][-1] / 1000,
                                                results["record"][-1] / 1000))
    finally:
        driver.quit()
        for suffix in ("", ".lock"):
            try:
                os.unlink("/dev/shm/veltplat-%d-%s%s" % (os.geteuid(), ns, suffix))
            except OSError:
                pass
        shutil.rmtree(scratch, ignore_errors=True)
    p, q = statistics.median(results["page"]), statistics.median(results["peer"])
    r = statistics.median(results["record"])
    print("median: --serve --record with the page open %.0f k messages/s; --json > /dev/null %.0f k messages/s; "
          "ratio %.2f" % (p / 1000, q / 1000, p / q))
    print("median: --json --record > /dev/null %.0f k messages/s; ratio to --json alone %.2f" % (r / 1000, r / q))
    return 0


if __name__ == "__main__":
    sys.exit(main())
