#!/usr/bin/env python3
"""velt-view's page in a real headless Chromium, driven through its driver:
velt-view --serve and traced programs started here, in a namespace of this
test's own; what a person sees is checked and kept as screenshots."""

import argparse
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    skip("python3-selenium is not installed")


class Failure(Exception):
    pass


def wait_for(what, check, seconds=20.0):
    """check() until it gives something true; a failure names what never came."""
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        try:
            last = check()
            if last:
                return last
        except Exception as e:  # the page may be between two drawings
            last = e
        time.sleep(0.1)
    raise Failure("%s did not come within %.0f s (last: %r)" % (what, seconds, last))


class Viewer:
    """velt-view with its standard error read on a thread of its own."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.err = ""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            with self.lock:
                self.err += line

    def stderr(self):
        with self.lock:
            return self.err

    def url(self):
        wait_for("velt-view: ready", lambda: "velt-view: ready" in self.stderr())
        m = re.search(r"page at (http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64})\n", self.stderr())
        if not m:
            raise Failure("no page address in: " + self.stderr())
        return m.group(1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return -1


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def find_program(setting, names):
    given = os.environ.get(setting)
    if given:
        return given if os.access(given, os.X_OK) else None
    for n in names:
        p = shutil.which(n)
        if p:
            return p
    return None


def browser(out):
    chromium = find_program("VELT_CHROMIUM", ["chromium", "chromium-browser"])
    driver = find_program("VELT_CHROMEDRIVER", ["chromedriver"])
    if not chromium:
        skip("no chromium on PATH (or set VELT_CHROMIUM)")
    if not driver:
        skip("no chromedriver on PATH (or set VELT_CHROMEDRIVER); Debian's chromium-driver has it")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=out.scratch)]:
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    service = Service(executable_path=driver, log_path=os.path.join(out.scratch, "chromedriver.log"))
    d = webdriver.Chrome(service=service, options=opts)
    d.set_page_load_timeout(30)
    return d


def scan(d, selector=".row", pane_index=None):
    """The texts of the pane's elements as a person scrolling through it
    from top to bottom reads them (the list draws only what is in sight)."""
    panes = d.find_elements(By.CSS_SELECTOR, ".pane")
    chosen = panes if pane_index is None else [panes[pane_index]]
    follow = d.find_element(By.ID, "follow")
    following = follow.is_selected()
    if following:
        follow.click()
    seen = []
    keys = set()
    for p in chosen:
        scroller = p.find_element(By.CSS_SELECTOR, ".scroller")
        height = d.execute_script("return arguments[0].clientHeight", scroller)
        total = d.execute_script("return arguments[0].scrollHeight", scroller)
        top = 0
        while True:
            d.execute_script("arguments[0].scrollTop = arguments[1]", scroller, top)
            time.sleep(0.05)
            for e in p.find_elements(By.CSS_SELECTOR, selector):
                key = (p.get_attribute("data-view"), e.get_attribute("style"), e.text)
                if key not in keys:
                    keys.add(key)
                    seen.append(e.text)
            if top + height >= total:
                break
            top += max(height - 40, 40)
    if following:
        follow.click()
    return seen


def rows_text(d, pane_index=None):
    return scan(d, ".row", pane_index)


def has_row(d, text, pane_index=None):
    return any(text in t for t in rows_text(d, pane_index))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--velt-view", required=True)
    ap.add_argument("--traced", required=True)
    ap.add_argument("--plain-traced", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="velt-web-")
    a.scratch = scratch
    ns = "webbrowser%d" % os.getpid()
    env = dict(os.environ, VELTPLAT_NAMESPACE=ns, XDG_STATE_HOME=os.path.join(scratch, "state"))
    record = os.path.join(scratch, "session.db")
    checks = []
    viewers = []
    d = None

    def check(name, ok, detail=""):
        checks.append((name, bool(ok)))
        print(("ok    " if ok else "FAIL  ") + name + ("" if ok else ": " + detail))

    def shot(name):
        path = os.path.join(a.out, name)
        d.save_screenshot(path)
        print("screenshot " + path)

    def run(*args):
        r = subprocess.run([a.traced if args[0] != "plain" else a.plain_traced] + list(args[1:] if args[0] == "plain" else args),
                           env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            raise Failure("traced program %s ended with %d: %s" % (args, r.returncode, r.stderr))

    try:
        d = browser(a)
        viewer = Viewer([a.velt_view, "--serve", "127.0.0.1:0", "--record", record, "--quiet",
                         "--view", "0-99,<", "--view", "100-100000,<"], env)
        viewers.append(viewer)
        url = viewer.url()
        base, token = url.split("?token=")

        # The token: nothing without it, nothing with another.
        check("a request without the token is refused", status_of(base) == 401)
        check("a request with a wrong token is refused", status_of(base + "?token=" + "0" * 64) == 403)
        check("a request for the script without the token is refused", status_of(base + "page.js") == 401)
        check("the page with its token is served", status_of(url) == 200)

        d.get(url)
        wait_for("two panes", lambda: len(d.find_elements(By.CSS_SELECTOR, ".pane")) == 2)
        titles = [t.text for t in d.find_elements(By.CSS_SELECTOR, ".pane-head .title")]
        check("a pane per view, its filter as its title", titles == ["0-99,<", "100-100000,<"], repr(titles))

        run("show")
        wait_for("the traced lines", lambda: has_row(d, "the program goes on after the failure"))
        wait_for("the error info card", lambda: scan(d, ".card", 0))
        rows = rows_text(d, 0)
        first = [t for t in rows if "level one: the program starts" in t]
        check("a row with time, process name and pid, thread, sequence, level and text",
              first and re.search(r"^\d\d:\d\d:\d\d\.\d\d\s+velt_web_traced \(\d+\)\s+t1\s+#\d+\s+1\s+level one", first[0]),
              repr(first))
        check("a line of level 300 is in the second pane only",
              has_row(d, "level three hundred", 1) and not has_row(d, "level three hundred", 0))
        markup = [t for t in rows if "<script>" in t or "<img" in t]
        check("markup in a trace line shows as its characters",
              any("<script>document.title='run'</script>" in t for t in markup)
              and any("<img src=x onerror=\"document.title='run'\"><b>bold?</b>" in t for t in markup), repr(markup))
        check("markup in a trace line runs nothing", d.title == "velt-view", d.title)
        check("markup in a trace line makes no element",
              not d.find_elements(By.CSS_SELECTOR, "#panes img, #panes b, #panes script"))
        hexrows = scan(d, ".hexrow", 0)
        check("a hex dump as rows of sixteen bytes with their characters",
              len(hexrows) == 3 and hexrows[0].startswith("00000000") and "48 65 6c 6c 6f 2c 20 76  65 6c 74 2d" in hexrows[0]
              and hexrows[0].endswith("|Hello, velt-view|") and hexrows[2].endswith("|DEF...|"), repr(hexrows))
        card = wait_for("the log file's name on the card",
                        lambda: re.search(r"Log file\s+C:\\VELT_\d{3}\.LOG", "\n".join(scan(d, ".card", 0)))
                        and "\n".join(scan(d, ".card", 0)))
        log = re.search(r"C:\\(VELT_\d{3}\.LOG)", card).group(1)
        check("the card's log file is the one the failure report wrote",
              os.path.exists(os.path.join(scratch, "state", "velt", ns, log)), log)
        check("an error info card with its fields by name",
              all(s in card for s in ["Function", "WriteLedger", "Module (line)", "ledger.c (77)",
                                      "DosWrite(hf, buf, 512, &cb)", "Return code", "5 (dec) 00000005 (hex)",
                                      "Kernel text", "C runtime text", "Log file"]), card)
        links = scan(d, ".link", 0)
        check("a check notice linked by its serial to its outcome, with the time between",
              any(re.search(r"outcome #\d+ after \d+\.\d\d s", t) for t in links)
              and any(re.search(r"announced #\d+, \d+\.\d\d s before", t) for t in links), repr(links))
        shot("velt-view-page.png")
        run("plain", "lines", "1", "2", "30")
        wait_for("the plain traced lines", lambda: has_row(d, "p1 t1 n29"))
        colours = {e.get_attribute("style") for e in d.find_elements(By.CSS_SELECTOR, ".pane .c-proc")}
        check("a colour per process", len(colours) >= 2, repr(colours))
        shot("velt-view-processes.png")

        # A filter hides rows and shows them again.
        box = d.find_element(By.ID, "text")
        box.send_keys("ledger")
        wait_for("the filter", lambda: not has_row(d, "level one: the program starts"))
        check("a text filter hides the rows without it",
              not has_row(d, "p1 t0 n0") and has_row(d, "OpenLedger (ledger.c[41]) - check"))
        shot("velt-view-filter.png")
        box.clear()
        box.send_keys("x")
        box.send_keys("\b")
        wait_for("the rows again", lambda: has_row(d, "level one: the program starts"))
        check("an empty filter shows them again", has_row(d, "level one: the program starts"))
        d.find_element(By.ID, "lo").send_keys("2")
        d.find_element(By.ID, "hi").send_keys("4")
        wait_for("the level filter", lambda: not has_row(d, "level one: the program starts"))
        shown = rows_text(d, 0)
        check("a level range hides the rows outside it",
              any("the program goes on" in t for t in shown) and not any("level twenty" in t for t in shown)
              and not any("p1 t1 n3" in t for t in shown), repr(shown))
        for f in ("lo", "hi"):
            d.find_element(By.ID, f).clear()
        d.execute_script("document.getElementById('lo').dispatchEvent(new Event('input'))")

        # Pause: what comes meanwhile is counted, and shown at the resume.
        d.find_element(By.ID, "pause").click()
        before = len(rows_text(d))
        run("lines", "25", "50")
        count = wait_for("the pause count",
                         lambda: re.match(r"(\d+) new while paused", d.find_element(By.ID, "pausecount").text)
                         and int(d.find_element(By.ID, "pausecount").text.split()[0]) >= 26 and
                         d.find_element(By.ID, "pausecount").text)
        check("the pause counts what arrived meanwhile (25 lines and the init notice)",
              count == "26 new while paused", count)
        check("nothing new shows while paused", not has_row(d, "burst line 24"))
        shot("velt-view-paused.png")
        d.find_element(By.ID, "pause").click()
        wait_for("the rows after the resume", lambda: has_row(d, "burst line 24"))
        check("the resume shows them", d.find_element(By.ID, "pausecount").text == "")

        # A jump to a sequence number marks its row and stops following.
        twenty = [t for t in rows_text(d, 0) if "level twenty" in t][0]
        seq = re.search(r"#(\d+)", twenty).group(1)
        d.find_element(By.ID, "seq").send_keys(seq)
        d.find_element(By.ID, "jump").click()
        marked = wait_for("the marked row", lambda: [e.text for e in d.find_elements(By.CSS_SELECTOR, ".row.mark")])
        check("a jump to a sequence number shows its row marked", "level twenty" in marked[0], repr(marked))
        check("a jump stops following the tail", not d.find_element(By.ID, "follow").is_selected())
        run("lines", "3", "60")
        time.sleep(1)
        check("a page that does not follow stays put",
              [e.text for e in d.find_elements(By.CSS_SELECTOR, ".row.mark")] == marked)
        d.find_element(By.ID, "follow").click()
        last = wait_for("the tail again", lambda: [e.text for e in d.find_elements(By.CSS_SELECTOR, ".pane .row")
                                                  if "burst line 2" in e.text])
        check("following again shows the tail: the newest row in sight",
              re.search(r"\s60\s+burst line 2$", last[-1]), repr(last))

        # The server's search reaches the recording.
        d.find_element(By.ID, "text").send_keys("WriteLedger")
        d.find_element(By.ID, "search").click()
        title = wait_for("the search results",
                         lambda: "found" in d.find_element(By.ID, "results-title").text
                         and d.find_element(By.ID, "results-title").text)
        check("a search of the history finds the checked call", title.startswith("3 messages found in the recording"), title)
        d.find_element(By.ID, "results-close").click()

        # More than the page loads at first, for the scrollback of the replay.
        held = lambda: int(d.find_elements(By.CSS_SELECTOR, ".pane .shown")[0].text.split()[-1])
        start = held()
        run("lines", "6000", "70")
        wait_for("6000 lines and an init notice", lambda: held() == start + 6001, 60)
        check("velt-view ends at SIGTERM", viewer.stop() == 0, viewer.stderr())

        # The recording again, with a loss report in it, as the viewer reports one.
        db = sqlite3.connect(record)
        last = db.execute("SELECT max(id), max(at_ms) FROM messages").fetchone()
        db.execute("INSERT INTO messages (id, at_ms, view, type, pid, process, tid, seq, serial, level, clock, count)"
                   " VALUES (?, ?, 1, 'lost', 0, '', 0, 0, 0, 0, 0, 17)", (last[0] + 1, last[1]))
        db.execute("INSERT INTO messages (id, at_ms, view, type, pid, process, tid, seq, serial, level, clock)"
                   " VALUES (?, ?, 1, 'relinked', 0, '', 0, 0, 0, 0, 0)", (last[0] + 2, last[1]))
        db.commit()
        db.close()
        replay = Viewer([a.velt_view, "--replay", record, "--serve", "127.0.0.1:0"], env)
        viewers.append(replay)
        d.get(replay.url())
        count = lambda: d.find_elements(By.CSS_SELECTOR, ".pane .shown")[0].text
        # The page begins with the newest 5000 messages, and follows the tail:
        # the two reports, recorded last, are in sight.
        wait_for("the replayed rows", lambda: d.find_elements(By.CSS_SELECTOR, ".pane .shown")
                 and count() == "5000 of 5000")
        titles = [t.text for t in d.find_elements(By.CSS_SELECTOR, ".pane-head .title")]
        check("the replay's panes have the recorded views' titles", titles == ["0-99,<", "100-100000,<"], repr(titles))
        lost = wait_for("the lost row", lambda: [e.text for e in d.find_elements(By.CSS_SELECTOR, ".row.lost")])
        check("a lost report as a marked row with its count", "view 1: 17 messages lost" in lost[0], repr(lost))
        relinked = [e.text for e in d.find_elements(By.CSS_SELECTOR, ".row.relinked")]
        check("a relinked report as a marked row", relinked and "view 1 relinked" in relinked[0], repr(relinked))
        shot("velt-view-replay.png")
        # Older ones come from the recording; a filter keeps the pane short.
        box = d.find_element(By.ID, "text")
        box.send_keys("level one")
        # (the reports of the reading pass every filter)
        wait_for("the filtered pane", lambda: count() == "2 of 5000")
        before = count()
        d.find_elements(By.CSS_SELECTOR, ".pane .more")[0].click()
        after = wait_for("older messages", lambda: count() != before and count())
        check("older messages come from the recording", has_row(d, "level one: the program starts", 0)
              and int(after.split()[0]) > 2 and int(after.split()[-1]) > 5000, before + " then " + after)
        box.clear()
        box.send_keys("<script>")
        wait_for("the markup row", lambda: has_row(d, "<script>document.title='run'</script>", 0))
        check("the replay shows the recorded markup as text and runs nothing", d.title == "velt-view", d.title)
        check("the replay ends at SIGTERM", replay.stop() == 0, replay.stderr())
    except Failure as e:
        check("the run", False, str(e))
        if d:
            try:
                shot("velt-view-failure.png")
            except Exception:
                pass
    finally:
        if d:
            d.quit()
        for v in viewers:
            v.stop()
        for suffix in ("", ".lock"):
            try:
                os.unlink("/dev/shm/veltplat-%d-%s%s" % (os.geteuid(), ns, suffix))
            except OSError:
                pass
        shutil.rmtree(scratch, ignore_errors=True)
    failed = sum(1 for _, ok in checks if not ok)
    print("%d passed, %d failed" % (len(checks) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
