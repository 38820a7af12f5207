"""The main page in the real app: the shell's end-to-end harness (Xvfb, a
temporary HOME, fake programs first on PATH, WebKitWebDriver), plus what the
page needs around it: a private keyring, a browser that only records, the
vendor stand-in, the colour-scheme portal stand-in and generated locales.

The session bus comes from dbus-run-session, which CTest starts around pytest."""

import json
import os
import subprocess
import sys
import tempfile
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "app", "e2e"))
import harness  # noqa: E402

SUPPORT = os.path.join(ROOT, "tests", "support")
PORTAL = os.path.join(ROOT, "tests", "webview", "e2e", "fake_services.py")
SHOTS = os.environ.get("OVIK_SCREENSHOT_DIR") or os.path.join(tempfile.gettempdir(), "ovik-ui-e2e-screenshots")


@pytest.fixture(scope="session")
def display():
    d = harness.Display()
    yield d
    d.close()


@pytest.fixture(scope="session")
def locales(tmp_path_factory):
    """A private locale folder (for LOCPATH) with German and US English, so the
    web view sees a real system language without touching the system's."""
    folder = tmp_path_factory.mktemp("locales")
    for name in ("de_DE", "en_US"):
        subprocess.run(["localedef", "-i", name, "-f", "UTF-8", str(folder / f"{name}.UTF-8")],
                       check=True, capture_output=True)
    return str(folder)


class Keyring:
    """gnome-keyring-daemon, unlocked, with its files under the test HOME. It
    owns the secrets name on the bus before the app asks, so the bus never
    starts one of its own with the real home folder."""

    def __init__(self, world):
        env = dict(world.env)
        env.pop("DISPLAY", None)  # no prompt window
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=env, cwd=world.home)
        self.proc.stdin.write(b"test-password")
        self.proc.stdin.close()
        harness.wait_for("the keyring", lambda: harness.name_has_owner("org.freedesktop.secrets"))

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        harness.wait_for("the keyring gone", lambda: not harness.name_has_owner("org.freedesktop.secrets"))


def record_browser(world):
    """The desktop's browser for http(s) addresses: a program that writes down
    what it was asked to open."""
    opened = os.path.join(world.root, "opened.txt")
    program = world.fake("test-browser", f'printf "%s\\n" "$1" >> {opened}\n')
    world.write(".local/share/applications/ovik-test-browser.desktop",
                "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
                f"Exec={program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    world.write(".config/mimeapps.list",
                "[Default Applications]\nx-scheme-handler/https=ovik-test-browser.desktop\n"
                "x-scheme-handler/http=ovik-test-browser.desktop\n")
    return opened


@pytest.fixture
def world(display):
    """A temporary HOME with its keyring and a recording browser; the page's
    console goes to the driver's log."""
    w = harness.World(display)
    w.env["OVIK_WEBVIEW_CONSOLE"] = "1"
    w.opened = record_browser(w)
    keyring = Keyring(w)
    yield w
    keyring.close()
    w.close()


class VendorStandin:
    """tests/support/vendor_standin.py on a free loopback port."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SUPPORT, "vendor_standin.py"), "--exit-on-eof"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        self.origin = f"http://127.0.0.1:{self.port}"

    def _post(self, path, value):
        request = urllib.request.Request(self.origin + path, data=json.dumps(value).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=10):
            pass

    def rules(self, rules):
        self._post("/_standin/rules", rules)

    def reset(self):
        """Forgets the rules and the log."""
        self._post("/_standin/reset", [])

    def log(self):
        with urllib.request.urlopen(self.origin + "/_standin/log", timeout=10) as answer:
            return json.loads(answer.read())

    def requests(self, method, path):
        return [r for r in self.log() if r["method"] == method and r["path"] == path]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


@pytest.fixture
def vendor():
    v = VendorStandin()
    yield v
    v.close()


class Portal:
    """The settings portal stand-in of the webview tests: a colour scheme the
    test changes live (1 dark, 2 light)."""

    def __init__(self, scheme):
        self.proc = subprocess.Popen(["/usr/bin/python3", PORTAL, "portal", str(scheme)],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.strip() == "ready", line

    def set(self, scheme):
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                        "/org/freedesktop/portal/desktop", "--method", "org.ovik.Test.SetColorScheme", str(scheme)],
                       check=True, capture_output=True, timeout=30)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Notifications:
    """The notification server stand-in of the webview tests: one JSON line per
    Notify call."""

    def __init__(self, log):
        self.log = log
        self.proc = subprocess.Popen(["/usr/bin/python3", PORTAL, "notifications", log],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.strip() == "ready", line

    def received(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def close(self):
        self.proc.terminate()
        self.proc.wait()


@pytest.fixture
def notifications(world):
    n = Notifications(os.path.join(world.root, "notifications.jsonl"))
    yield n
    n.close()


@pytest.fixture
def portal():
    p = Portal(2)
    yield p
    p.close()


@pytest.fixture
def start(world):
    """Starts the app under the driver (again, after a restart, with the same
    HOME); every driver is closed at the end."""
    started = []

    def run():
        driver = harness.Driver(world)
        started.append(driver)
        # startApp has chosen a mode: the setup shows, or the Sites refresh
        # has set the badge.
        harness.wait_for("the page to choose its mode", lambda: driver.web.execute_script(
            "return typeof startApp === 'function' &&"
            " (!document.getElementById('setup').hidden || document.getElementById('badge').textContent !== '\u2026')"))
        return driver

    yield run
    for driver in started:
        driver.close()


def main_window(world):
    """The X window of the app's main window."""
    xlib = harness.Xlib(world.env["DISPLAY"])
    try:
        return harness.wait_for("the main window", lambda: xlib.mapped("ovik"))[0]
    finally:
        xlib.close()


def dictionary(code):
    """A generated dictionary of ui/locales, read as the JSON object it holds."""
    with open(os.path.join(ROOT, "ui", "locales", f"{code}.js"), encoding="utf-8") as f:
        text = f.read()
    first, rest = text.split("\n", 1)
    assert first == f"window.OVIK_LOCALES.{code} = {{"
    return json.loads("{" + rest.rstrip().rstrip(";"))


def shot(driver, name):
    # Two frames, so the picture shows the page as it stands now.
    driver.web.execute_async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name + ".png")
    driver.web.save_screenshot(path)
    return path
