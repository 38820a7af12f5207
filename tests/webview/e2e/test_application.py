"""The application around the pages: single instance, tray, colour scheme,
window events, and automation only on request."""

import os
import re
import subprocess

import pytest
from selenium.common.exceptions import WebDriverException

from conftest import Driven, gdbus, wait_for


def test_a_second_launch_hands_over_and_exits(plain, home):
    first = plain(OVIK_TEST_HIDDEN="1")
    first.wait_output("event: setup")
    second = plain(args=["--hidden", "x"])
    assert second.process.wait(30) == 0
    first.wait_output("second-instance")
    assert re.search(r"second-instance \S*webview_test_app --hidden x cwd=" + re.escape(str(home)), first.output())
    assert "event: setup" not in second.output()


def test_without_a_session_bus_each_launch_runs_alone(plain):
    nobus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus", "OVIK_TEST_HIDDEN": "1"}
    first = plain(**nobus)
    second = plain(**nobus)
    first.wait_output("event: setup")
    second.wait_output("event: setup")
    assert first.process.poll() is None and second.process.poll() is None


def item_name():
    names = gdbus("call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                  "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
    found = re.findall(r"org\.kde\.StatusNotifierItem-\d+-\d+", names)
    return found[0] if found else None


def item_property(name, prop):
    return gdbus("call", "--session", "--dest", name, "--object-path", "/StatusNotifierItem", "--method",
                 "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", prop)


def menu_layout(name):
    return gdbus("call", "--session", "--dest", name, "--object-path", "/MenuBar", "--method",
                 "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")


def item_ids(layout):
    # (1, [...'label': <'Open ovik'>...]) entries: id then properties.
    return [(int(i), label) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)]


@pytest.fixture
def watcher():
    process = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: "true" in gdbus("call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                     "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                                     "org.kde.StatusNotifierWatcher"), what="the tray host")
    yield
    process.terminate()
    process.wait()


def test_tray_item_menu_and_clicks(watcher, plain):
    app = plain(OVIK_TEST_TRAY="1", OVIK_TEST_HIDDEN="1")
    app.wait_output("event: tray built")
    name = wait_for(item_name, what="the registered tray item")
    assert "'ovik'" in item_property(name, "ToolTip")
    assert "false" in item_property(name, "ItemIsMenu")
    assert "(2, 2, [byte 0xff" in item_property(name, "IconPixmap")
    layout = menu_layout(name)
    items = item_ids(layout)
    assert [label for _, label in items] == ["Open ovik", "Quit"]

    gdbus("call", "--session", "--dest", name, "--object-path", "/StatusNotifierItem", "--method",
          "org.kde.StatusNotifierItem.Activate", "10", "10")
    app.wait_output("event: tray left-up")

    open_id = items[0][0]
    gdbus("call", "--session", "--dest", name, "--object-path", "/MenuBar", "--method",
          "com.canonical.dbusmenu.Event", str(open_id), "clicked", "<''>", "0")
    app.wait_output("event: menu open")

    quit_id = items[1][0]
    gdbus("call", "--session", "--dest", name, "--object-path", "/MenuBar", "--method",
          "com.canonical.dbusmenu.Event", str(quit_id), "clicked", "<''>", "0")
    assert app.process.wait(30) == 0


def test_tray_texts_change_live(watcher, start_app):
    app = start_app(OVIK_TEST_TRAY="1")
    app.wait_output("event: tray built")
    name = wait_for(item_name, what="the registered tray item")
    assert app.call("tray_text", {"id": "open", "text": "Öffnen"}) == ["ok", None]
    assert app.call("tray_text", {"id": "OPEN", "text": "x"}) == ["err", "no menu item with the id `OPEN`"]
    wait_for(lambda: [label for _, label in item_ids(menu_layout(name))] == ["Öffnen", "Quit"], what="the new text")


def test_pages_follow_the_desktop_colour_scheme(portal, start_app):
    app = start_app()
    dark = "return matchMedia('(prefers-color-scheme: dark)').matches"
    wait_for(lambda: app.driver.execute_script(dark) is True, what="the dark scheme")
    gdbus("call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
          "/org/freedesktop/portal/desktop", "--method", "org.ovik.Test.SetColorScheme", "2")
    wait_for(lambda: app.driver.execute_script(dark) is False, what="the light scheme")


def test_window_events_carry_the_label(start_app):
    app = start_app(OVIK_TEST_KEEP_MAIN="1")
    assert app.call("open_window", {"label": "terminal-7", "url": "terminal.html"}) == ["ok", None]
    app.driver.execute_script("window.__OVIK__.core.invoke('close_window', {label: 'terminal-7'})")
    app.wait_output("event: window close_requested terminal-7")
    app.wait_output("event: window destroyed terminal-7")
    app.driver.execute_script("window.__OVIK__.core.invoke('close_window', {label: 'main'})")
    app.wait_output("event: window close_requested main")
    assert "destroyed main" not in app.output()
    assert app.call("noop") == ["ok", None]


def test_automation_needs_the_environment_switch(display, home, monkeypatch):
    with pytest.raises(WebDriverException):
        Driven(display, home, {"OVIK_AUTOMATION": "0"})
