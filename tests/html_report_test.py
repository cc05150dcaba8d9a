"""The page of --format=html in a real browser: reports of real temporary trees, made by the built
tavorin and opened from file:// in headless Chromium through chromedriver, checked for what a
person sees: the counts, folding and unfolding, the state filter, the search, the keyboard,
contrast, and hostile names shown as text with no script run. Screenshots go to the artifact
directory.

    html_report_test.py TAVORIN SOURCE_DIR ARTIFACT_DIR

The browser is $TAVORIN_CHROMIUM, else chromium (or chromium-browser, google-chrome) on PATH;
the driver $TAVORIN_CHROMEDRIVER, else chromedriver on PATH. Without a browser the test is
skipped (exit 77); a browser without the driver or without Python's selenium fails it."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
TAVORIN, SOURCE, ARTIFACTS = sys.argv[1:4]


def find(setting, names):
    value = os.environ.get(setting)
    if value:
        return value if shutil.which(value) else None
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


browser = find("TAVORIN_CHROMIUM", ["chromium", "chromium-browser", "google-chrome"])
if not browser:
    print("skipped: no Chromium found (set TAVORIN_CHROMIUM, or install Debian's chromium)")
    sys.exit(SKIP)
driver_path = find("TAVORIN_CHROMEDRIVER", ["chromedriver"])
if not driver_path:
    sys.exit("FAIL: Chromium is installed but chromedriver is not (Debian's chromium-driver)")
try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    sys.exit("FAIL: %s has no selenium (Debian's python3-selenium, for /usr/bin/python3)"
             % sys.executable)

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


# --- trees --------------------------------------------------------------------------------------

T0 = 1700000000  # 2023-11-14 22:13:20 UTC


def put(path, data, mtime):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


# Names a page must show as text: markup, attributes, the script element's end, entities,
# bytes that are not UTF-8, line separators and characters that would not show or would
# reorder the text. Each maps to what the page shows.
# ("<script>alert(1)</script>" holds a '/': hostile_trees makes it a directory and its file.)
HOSTILE = {
    b'"onmouseover=alert(1) x="': '"onmouseover=alert(1) x="',
    b"<img src=x onerror=window.pwned=2>": "<img src=x onerror=window.pwned=2>",
    b"a&amp;b &lt;c&gt;": "a&amp;b &lt;c&gt;",
    b"caf\xe9 \xff.txt": "caf\\xE9 \\xFF.txt",
    "line\u2028sep".encode(): "line\\u2028sep",
    b"new\nline": "new\\nline",
    "abc\u202etxt.exe".encode(): "abc\\u202Etxt.exe",
}


def hostile_trees(root):
    # The operands' own paths hold what would end the data's script element, and a
    # directory and its file make the path "<script>alert(1)</script>".
    left = os.path.join(root, "L</script><script>window.pwned=1</script>")
    right = os.path.join(root, "R")
    for name in HOSTILE:
        put(os.path.join(os.fsencode(left), name), b"x", T0)
    put(os.path.join(left, "<script>alert(1)<", "script>"), b"y", T0)
    os.makedirs(os.path.join(right, "<script>alert(1)<"))
    put(os.path.join(right, "<script>alert(1)<", "script>"), b"yy", T0)
    # A directory named ["d",233], a string in the data, and one named d\xE9, which the data
    # writes as the pieces ["d",233]: two folders, never one.
    for name in (b'["d",233]', b"d\xe9"):
        for side, data in ((left, b"1"), (right, b"22")):
            put(os.path.join(os.fsencode(side), name, b"f"), data, T0)
    return left, right


def plain_trees(root):
    """A pair with every state, two levels of common directories, one-sided ones."""
    left, right = os.path.join(root, "left"), os.path.join(root, "right")
    for side in (left, right):
        put(os.path.join(side, "same.txt"), b"same", T0)
        put(os.path.join(side, "sub", "deep", "same-deep.txt"), b"s", T0)
        put(os.path.join(side, "sub", "kept.txt"), b"k", T0)
    put(os.path.join(left, "changed.txt"), b"one", T0)
    put(os.path.join(right, "changed.txt"), b"three", T0 + 60)
    put(os.path.join(left, "only-left.txt"), b"l", T0)
    put(os.path.join(right, "only-right.txt"), b"r", T0)
    put(os.path.join(left, "sub", "deep", "needle-left.txt"), b"n", T0)
    put(os.path.join(right, "sub", "needle-right.txt"), b"n", T0)
    put(os.path.join(left, "sub", "changed-deep.txt"), b"a", T0)
    put(os.path.join(right, "sub", "changed-deep.txt"), b"b", T0 + 3600)
    os.makedirs(os.path.join(right, "sub", "new-dir"))
    return left, right


def deep_trees(root, levels):
    """A chain of levels directories "d" on each side, made through directory handles (a path
    this long cannot be passed whole), with a file "leaf" at the bottom that differs."""
    for side, data in (("L", b"one"), ("R", b"three")):
        os.makedirs(os.path.join(root, side))
        fd = os.open(os.path.join(root, side), os.O_RDONLY)
        for _ in range(levels):
            os.mkdir("d", dir_fd=fd)
            deeper = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = deeper
        leaf = os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(leaf, data)
        os.close(leaf)
        os.close(fd)
    return os.path.join(root, "L"), os.path.join(root, "R")


def remove_deep(root):
    """Removes what deep_trees made, from the bottom up, going down and up by the current
    directory, so that no path grows long and nothing recurses."""
    here = os.getcwd()
    try:
        for side in ("L", "R"):
            os.chdir(os.path.join(root, side))
            depth = 0
            while os.path.isdir("d"):
                os.chdir("d")
                depth += 1
            os.remove("leaf")
            for _ in range(depth):
                os.chdir("..")
                os.rmdir("d")
    finally:
        os.chdir(here)


def tavorin(*args, cwd=None):
    # No configuration file of the user running the tests.
    env = dict(os.environ, XDG_CONFIG_HOME="/nonexistent/tavorin-tests")
    result = subprocess.run([TAVORIN, *args], cwd=cwd, env=env, capture_output=True)
    if result.returncode != 0 or result.stdout:
        sys.exit("FAIL: tavorin %s: status %d, out %r, err %r"
                 % (args, result.returncode, result.stdout, result.stderr))
    return result


# --- the browser --------------------------------------------------------------------------------

def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,720"):
        options.add_argument(flag)
    # Chromium will not start as root with its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    os.environ["TZ"] = "UTC"  # the browser's time zone, for the times it shows
    return webdriver.Chrome(service=Service(driver_path), options=options)


def open_page(browser_session, path):
    browser_session.get("file://" + path)
    deadline = time.time() + 20
    while time.time() < deadline:
        if browser_session.execute_script(
                "return document.documentElement.getAttribute('data-report')") == "shown":
            return
        time.sleep(0.05)
    sys.exit("FAIL: %s never showed its rows" % path)


def texts(session, selector):
    """The text of each element the selector finds, in the order of the document."""
    return session.execute_script(
        "return Array.from(document.querySelectorAll(arguments[0]), e => e.textContent)", selector)


def entry_names(session):
    return sorted(texts(session, "#tree .entry .label"))


def folder_row(session, name):
    """The row of the folder of that name, or None."""
    return session.execute_script(
        "return Array.from(document.querySelectorAll('#tree .folder'))"
        ".find(r => r.querySelector('.label').textContent === arguments[0] + '/') || null", name)


def wait_for(session, condition, what):
    deadline = time.time() + 5
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    check(False, what)
    return False


CONTRAST = """
function channel(c) { c /= 255; return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); }
function luminance(text) {
  var m = text.match(/[\\d.]+/g).map(Number);
  return 0.2126 * channel(m[0]) + 0.7152 * channel(m[1]) + 0.0722 * channel(m[2]);
}
function background(e) {
  for (; e; e = e.parentElement) {
    var b = getComputedStyle(e).backgroundColor;
    if (b !== "rgba(0, 0, 0, 0)" && b !== "transparent") return b;
  }
  return "rgb(255, 255, 255)";
}
var worst = [];
document.querySelectorAll(arguments[0]).forEach(function (e) {
  var a = luminance(getComputedStyle(e).color), b = luminance(background(e));
  var ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  if (ratio < 4.5) worst.push(e.className + " " + e.textContent.slice(0, 20) + ": " + ratio.toFixed(2));
});
return worst;
"""


def check_plain(session, path):
    open_page(session, path)
    # The counts at the top are the run's, by state; every entry is listed (-s).
    counts = {s: session.find_element(By.ID, "count-" + s).text for s in ("left", "right", "differ", "same")}
    check(counts == {"left": "2", "right": "3", "differ": "2", "same": "3"}, "counts %r" % counts)
    check(session.title.startswith("tavorin: ") and "left" in session.title, "title %r" % session.title)
    # A small tree opens whole: folders first, then entries, each with its state in words.
    rows = texts(session, "#tree .row .label")
    check(rows == ["sub/", "deep/", "needle-left.txt", "same-deep.txt", "changed-deep.txt",
                   "kept.txt", "needle-right.txt", "new-dir", "changed.txt", "only-left.txt",
                   "only-right.txt", "same.txt"], "rows in order: %r" % rows)
    words = texts(session, "#tree .entry .badge")
    check(sorted(set(words)) == ["differs", "left only", "right only", "same"], "state words %r" % words)
    cells = session.execute_script(
        "var r = Array.from(document.querySelectorAll('#tree .entry'))"
        ".find(r => r.querySelector('.label').textContent === 'changed.txt');"
        "return Array.from(r.querySelectorAll('.size, .time, .badge'), c => [c.innerText, c.matches('.delta')])")
    check(cells == [["3", True], ["2023-11-14 22:13:20", True], ["differs", False], ["5", True],
                    ["2023-11-14 22:14:20", True]], "the sides, what differs marked: %r" % cells)

    # Folding a directory with the mouse, then with the keyboard.
    folder_row(session, "sub").find_element(By.CSS_SELECTOR, ".label").click()
    wait_for(session, lambda: "kept.txt" not in entry_names(session), "a click folds sub/")
    check(folder_row(session, "sub").get_attribute("aria-expanded") == "false", "sub/ says it is folded")
    check("same.txt" in entry_names(session), "folding sub/ keeps the top entries")
    tree = session.find_element(By.ID, "tree")
    check(session.switch_to.active_element == tree, "the tree has the focus after a click")
    tree.send_keys(Keys.ENTER)
    wait_for(session, lambda: "kept.txt" in entry_names(session), "Enter unfolds sub/")
    tree.send_keys(" ")
    wait_for(session, lambda: "kept.txt" not in entry_names(session), "Space folds sub/")
    tree.send_keys(Keys.ARROW_RIGHT)
    wait_for(session, lambda: "kept.txt" in entry_names(session), "Right unfolds sub/")
    tree.send_keys(Keys.ARROW_DOWN)  # to deep/
    tree.send_keys(Keys.ARROW_LEFT)  # folds it
    wait_for(session, lambda: "needle-left.txt" not in entry_names(session), "Left folds deep/")
    check("kept.txt" in entry_names(session), "folding deep/ leaves sub/ open")
    session.find_element(By.ID, "unfold-all").click()
    wait_for(session, lambda: "needle-left.txt" in entry_names(session), "Unfold all")
    session.find_element(By.ID, "fold-all").click()
    wait_for(session, lambda: entry_names(session) == ["changed.txt", "only-left.txt", "only-right.txt", "same.txt"],
             "Fold all leaves the top entries")
    session.find_element(By.ID, "unfold-all").click()

    # The state filter: only the chosen states are shown, folders with nothing shown go.
    session.find_element(By.ID, "show-same").click()
    wait_for(session, lambda: not session.find_elements(By.CSS_SELECTOR, "#tree .entry.s-same"),
             "unchecking same hides the same entries")
    check(folder_row(session, "deep") is not None, "deep/ stays: it holds a left-only entry")
    for state in ("left", "right", "differ"):
        session.find_element(By.ID, "show-" + state).click()
    wait_for(session, lambda: not session.find_elements(By.CSS_SELECTOR, "#tree .row"),
             "no state chosen, no rows")
    check("No entry is shown" in session.find_element(By.ID, "empty").text, "an empty view says so")
    session.find_element(By.ID, "show-left").click()
    wait_for(session, lambda: entry_names(session) == ["needle-left.txt", "only-left.txt"], "left only")
    check(texts(session, "#tree .folder .label") == ["sub/", "deep/"], "the folders of what is shown")
    for state in ("right", "differ", "same"):
        session.find_element(By.ID, "show-" + state).click()

    # The search: over the paths, what matches with the folders that lead to it.
    search = session.find_element(By.ID, "search")
    search.send_keys("needle")
    wait_for(session, lambda: entry_names(session) == ["needle-left.txt", "needle-right.txt"], "search 'needle'")
    check("Showing 2 of 10 entries" in session.find_element(By.ID, "shown").text, "the status counts the matches")
    search.clear()
    search.send_keys("SUB/DEEP/")
    wait_for(session, lambda: entry_names(session) == ["needle-left.txt", "same-deep.txt"],
             "the search takes whole paths, in any case")
    search.send_keys(Keys.CONTROL, "a")
    search.send_keys(Keys.BACKSPACE)
    wait_for(session, lambda: len(entry_names(session)) == 10, "clearing the search shows all again")

    # The keyboard: Tab leads from the search to the buttons and the tree, whose row in
    # focus is outlined; the check boxes toggle with Space.
    search.send_keys(Keys.TAB)
    check(session.switch_to.active_element.get_attribute("id") == "unfold-all", "Tab: Unfold all")
    session.switch_to.active_element.send_keys(Keys.TAB)
    session.switch_to.active_element.send_keys(Keys.TAB)
    check(session.switch_to.active_element.get_attribute("id") == "tree", "Tab: the tree")
    outline = session.execute_script(
        "var r = document.querySelector('#tree .row.current'); var s = r && getComputedStyle(r);"
        "return s ? [s.outlineStyle, parseFloat(s.outlineWidth)] : null")
    check(outline and outline[0] == "solid" and outline[1] >= 2, "the focused row is outlined: %r" % outline)
    box = session.find_element(By.ID, "show-differ")
    session.execute_script("arguments[0].focus()", box)
    box.send_keys(" ")
    wait_for(session, lambda: not session.find_elements(By.CSS_SELECTOR, "#tree .entry.s-differ"),
             "Space on a check box hides its state")
    box.send_keys(" ")

    # Contrast of every text against what is behind it.
    for selector in (".pick", ".pick .count", "#tree .badge", "#tree .tag", "#tree .name", "#tree .size",
                     "#tree .time", ".columns span", ".settings", ".roots dt", ".roots dd", ".shown",
                     "h1", "button", "label"):
        low = session.execute_script(CONTRAST, selector)
        check(not low, "contrast under 4.5:1 for %s: %r" % (selector, low))


def check_hostile(session, path, left):
    open_page(session, path)
    try:
        session.switch_to.alert
        check(False, "an alert opened")
    except NoAlertPresentException:
        pass
    check(session.execute_script("return typeof window.pwned") == "undefined", "the canary stays undefined")
    scripts = session.execute_script("return document.scripts.length")
    check(scripts == 4, "the page holds its 4 script elements and no more: %d" % scripts)
    check(not session.find_elements(By.CSS_SELECTOR, "img, iframe, object, embed, [onmouseover], [onerror]"),
          "no element made from a name")
    check(session.execute_script("return performance.getEntriesByType('resource').length") == 0,
          "the page loads nothing")
    shown = entry_names(session)
    expected = sorted(list(HOSTILE.values()) + ["script>", "f", "f"])
    check(shown == expected, "hostile names as text: %r" % shown)
    check(texts(session, "#tree .folder .label") == ["<script>alert(1)</", '["d",233]/', "d\\xE9/"],
          "folders named like markup and like data: %r" % texts(session, "#tree .folder .label"))
    root = session.find_element(By.ID, "root-left").get_attribute("textContent")
    check(root == left, "the left root as text: %r" % root)
    words = texts(session, "#words code")
    check("--exclude=</script><script>window.pwned=3</script>" in words, "option words as text: %r" % words)
    # The bytes that are not UTF-8 are marked, and their name's exact bytes are in its title.
    def marked(start):
        return session.execute_script(
            "var l = Array.from(document.querySelectorAll('#tree .entry .label'))"
            ".find(l => l.textContent.startsWith(arguments[0]));"
            "return [Array.from(l.querySelectorAll('.esc'), e => e.textContent), l.title]", start)
    marks, title = marked("caf")
    check(marks == ["\\xE9", "\\xFF"], "the bytes are marked: %r" % marks)
    b64 = title.rsplit(" ", 1)[-1]
    check(base64.b64decode(b64) == b"caf\xe9 \xff.txt", "the title keeps the bytes: %r" % title)
    check(marked("new")[0] == ["\\n"], "a newline is marked")
    check(marked("abc")[0] == ["\\u202E"], "a direction override is marked")
    low = session.execute_script(CONTRAST, "#tree .esc")
    check(not low, "contrast under 4.5:1 of the marks: %r" % low)


def check_deep(session, path):
    """20,000 levels: the page opens, unfolds whole and finds the bottom across components."""
    open_page(session, path)
    session.find_element(By.ID, "unfold-all").click()
    tree = session.find_element(By.ID, "tree")
    session.execute_script("arguments[0].focus()", tree)
    tree.send_keys(Keys.END)
    wait_for(session, lambda: "leaf" in entry_names(session), "End reaches the bottom entry")
    check(session.execute_script("return document.querySelector('#tree .entry').getAttribute('aria-level')")
          == "20001", "the bottom entry's level")
    search = session.find_element(By.ID, "search")
    search.send_keys("d/d/leaf")
    search.send_keys(Keys.ENTER)
    wait_for(session, lambda: "Showing 1 of 1 entries" in session.find_element(By.ID, "shown").text,
             "a search across the components of a deep path")
    search.send_keys(Keys.CONTROL, "a")
    search.send_keys("e/")
    search.send_keys(Keys.ENTER)
    wait_for(session, lambda: "Showing 0 of 1 entries" in session.find_element(By.ID, "shown").text,
             "no path holds e/")


def check_crlf(session, path):
    """The page as a Windows text-mode stream writes it, each LF as CR LF: the browser reads the
    script and the style as the same text, so their digests still let them run."""
    with open(path, "rb") as f:
        text = f.read()
    crlf = path.replace(".html", "-crlf.html")
    with open(crlf, "wb") as f:
        f.write(text.replace(b"\n", b"\r\n"))
    open_page(session, crlf)
    check(len(entry_names(session)) == 10, "the CR LF page shows its entries")


def main():
    started = time.time()
    os.makedirs(ARTIFACTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tavorin-html-")
    profile = tempfile.mkdtemp(prefix="tavorin-chromium-")
    session = None
    try:
        left, right = plain_trees(work)
        tavorin("-r", "-s", "--format=html", "--output=" + work + "/plain.html", left, right)
        hl, hr = hostile_trees(work)
        tavorin("-r", "-s", "--format=html", "--exclude=</script><script>window.pwned=3</script>",
                "--output=" + work + "/hostile.html", hl, hr)
        # The README's example: the bundled trees, stamped as examples/stamp.sh stamps them.
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(work, "examples"), symlinks=True)
        subprocess.run([os.path.join(work, "examples", "stamp.sh")], check=True)
        tavorin("-r", "-c", "-s", "--format=html", "--output=report.html",
                "examples/left", "examples/right", cwd=work)

        dl, dr = deep_trees(os.path.join(work, "deep"), 20000)
        print("trees made: %.1f s" % (time.time() - started))
        tavorin("-r", "--format=html", "--output=" + work + "/deep.html", dl, dr)
        print("pages made: %.1f s" % (time.time() - started))

        session = start_browser(profile)
        check_plain(session, work + "/plain.html")
        check_crlf(session, work + "/plain.html")
        print("browser started: %.1f s" % (time.time() - started))
        check_deep(session, work + "/deep.html")
        print("deep page checked: %.1f s" % (time.time() - started))
        check_hostile(session, work + "/hostile.html", hl)
        session.save_screenshot(os.path.join(ARTIFACTS, "hostile.png"))
        open_page(session, work + "/report.html")
        session.set_window_size(1280, 660)
        session.save_screenshot(os.path.join(ARTIFACTS, "report.png"))
        print("screenshots in %s: %.1f s" % (ARTIFACTS, time.time() - started))
    finally:
        if session:
            session.quit()
        if os.path.isdir(os.path.join(work, "deep")):
            remove_deep(os.path.join(work, "deep"))
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)
    print("done: %.1f s" % (time.time() - started))
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("ok")


main()
