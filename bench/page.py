#!/usr/bin/python3
"""Times a page of --format=html in headless Chromium (for bench case q), run by Debian's
python3 for its selenium:

    page.py PAGE RUNS

Each run opens the page afresh from file:// and takes, in milliseconds from the start of the
navigation, when its rows are drawn (the mark "report-drawn", two frames after the rows are
made); then how long "Unfold all" takes to lay out every entry, and a search over every path.
Prints one JSON object: {"drawn": [...], "unfold": [...], "search": [...], "shown": N}, N the
entries the page shows when all is unfolded. Exits 77 when no Chromium is found."""
import json
import os
import shutil
import sys
import tempfile
import time

page, runs = sys.argv[1], int(sys.argv[2])
browser = os.environ.get("TAVORIN_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
driver = os.environ.get("TAVORIN_CHROMEDRIVER") or shutil.which("chromedriver")
if not browser or not driver:
    sys.exit(77)
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

profile = tempfile.mkdtemp(prefix="tavorin-bench-chromium-")
options = webdriver.ChromeOptions()
options.binary_location = browser
for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + profile, "--window-size=1280,800"):
    options.add_argument(flag)
if hasattr(os, "geteuid") and os.geteuid() == 0:
    options.add_argument("--no-sandbox")
session = webdriver.Chrome(service=Service(driver), options=options)
result = {"drawn": [], "unfold": [], "search": [], "shown": 0}
try:
    for _ in range(runs + 1):  # the first run warms the page cache and is not counted
        session.get("about:blank")
        session.get("file://" + os.path.abspath(page))
        deadline = time.time() + 60
        drawn = None
        while drawn is None and time.time() < deadline:
            drawn = session.execute_script(
                "var m = performance.getEntriesByName('report-drawn'); return m.length ? m[0].startTime : null")
            time.sleep(0.01)
        if drawn is None:
            sys.exit("page.py: the page never drew its rows")
        unfold = session.execute_script(
            "var t = performance.now(); document.getElementById('unfold-all').click();"
            "document.getElementById('tree').getBoundingClientRect();"
            "document.querySelectorAll('#tree .row').length; return performance.now() - t")
        shown = session.execute_script("return document.getElementById('shown').textContent")
        search = session.execute_script(
            "var t = performance.now(), s = document.getElementById('search'); s.value = 'file0999';"
            "s.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));"
            "document.getElementById('tree').getBoundingClientRect(); return performance.now() - t")
        if _ > 0:
            result["drawn"].append(drawn)
            result["unfold"].append(unfold)
            result["search"].append(search)
        result["shown"] = int(shown.split()[1].replace(",", ""))
finally:
    session.quit()
    shutil.rmtree(profile, ignore_errors=True)
print(json.dumps(result))
