"""Fixtures of the webview end-to-end tests: a private X server, the test app
driven through WebKitWebDriver, and helpers to read what the app printed.

The session bus comes from dbus-run-session, which CTest starts around pytest."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.webkitgtk.options import Options

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xvfb import Display, free_port  # noqa: E402

APP = os.environ.get("OVIK_TEST_APP", "")


def wait_for(predicate, timeout=20.0, step=0.05, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


@pytest.fixture(scope="session")
def display():
    xvfb = Display()
    yield xvfb.name
    xvfb.close()


@pytest.fixture
def home(tmp_path):
    for sub in ("data", "cache", "config", "runtime"):
        (tmp_path / sub).mkdir()
    os.chmod(tmp_path / "runtime", 0o700)
    return tmp_path


def app_environment(display, home, **extra):
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "HOME": str(home),
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_CACHE_HOME": str(home / "cache"),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_RUNTIME_DIR": str(home / "runtime"),
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
    })
    env.pop("WAYLAND_DISPLAY", None)
    env.update(extra)
    return env


class Driven:
    """The test app under WebKitWebDriver, with its standard output collected."""

    def __init__(self, display, home, extra_env):
        self.log_path = home / "app.log"
        env = app_environment(display, home, **{"OVIK_AUTOMATION": "1", **extra_env})
        # The app's output goes to a file through a wrapper, so that tests can read it.
        self.wrapper = home / "run-app.sh"
        self.wrapper.write_text(f'#!/bin/sh\nexec "{APP}" "$@" >>"{self.log_path}" 2>&1\n')
        self.wrapper.chmod(0o755)
        port = free_port()
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        options = Options()
        options.binary_location = str(self.wrapper)
        options.set_capability("browserName", extra_env.get("OVIK_TEST_NAME", "ovik"))
        url = f"http://127.0.0.1:{port}"
        wait_for(lambda: self._port_open(port), what="WebKitWebDriver")
        self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(30)

    @staticmethod
    def _port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def output(self):
        try:
            return self.log_path.read_text()
        except FileNotFoundError:
            return ""

    def wait_output(self, text, timeout=20.0):
        return wait_for(lambda: text in self.output(), timeout=timeout, what=repr(text))

    def call(self, name, args=None):
        """Runs core.invoke in the page; answers ("ok", value) or ("err", text)."""
        return self.driver.execute_async_script(
            """const done = arguments[arguments.length - 1];
            window.__OVIK__.core.invoke(arguments[0], arguments[1])
              .then(v => done(['ok', v]), e => done(['err', e]));""",
            name, args if args is not None else {})

    def close(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        self.driver_process.terminate()
        try:
            self.driver_process.wait(10)
        except subprocess.TimeoutExpired:
            self.driver_process.kill()


@pytest.fixture
def start_app(display, home):
    started = []

    def start(**extra_env):
        driven = Driven(display, home, extra_env)
        started.append(driven)
        driven.driver.get("ovik://localhost/index.html")
        wait_for(lambda: driven.driver.execute_script("return !!window.__OVIK__"), what="the bridge")
        return driven

    yield start
    for d in started:
        d.close()


@pytest.fixture
def app(start_app):
    return start_app()


class Service:
    def __init__(self, *args):
        here = os.path.dirname(os.path.abspath(__file__))
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(here, "fake_services.py"), *args],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.strip() == "ready", line

    def stop(self):
        self.process.terminate()
        self.process.wait()


@pytest.fixture
def notification_log(home):
    log = home / "notifications.jsonl"
    service = Service("notifications", str(log))
    yield log
    service.stop()


@pytest.fixture
def portal():
    service = Service("portal", "1")
    yield service
    service.stop()


def gdbus(*args):
    out = subprocess.run(["gdbus", *args], check=True, capture_output=True, text=True, timeout=30)
    return out.stdout.strip()


class Plain:
    """The test app started directly, without the driver."""

    def __init__(self, display, home, **extra):
        self.log = home / f"plain-{time.monotonic_ns()}.log"
        self.file = open(self.log, "w")
        self.process = subprocess.Popen([APP, *extra.pop("args", [])], env=app_environment(display, home, **extra),
                                        stdout=self.file, stderr=subprocess.STDOUT, cwd=str(home))

    def output(self):
        return self.log.read_text()

    def wait_output(self, text, timeout=20.0):
        return wait_for(lambda: text in self.output(), timeout=timeout, what=repr(text))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.file.close()


@pytest.fixture
def plain(display, home):
    started = []

    def start(**extra):
        p = Plain(display, home, **extra)
        started.append(p)
        return p

    yield start
    for p in started:
        p.stop()
