"""The framework's plugins as the pages reach them, behind the permission lists."""

import json
import os

from conftest import wait_for


def test_plugin_commands_follow_the_permission_lists(app):
    assert app.call("plugin:updater|check") == [
        "err", "Command plugin:updater|check not allowed for the window `main`"]
    assert app.call("plugin:dialog|save") == ["err", "Command plugin:dialog|save not allowed for the window `main`"]
    assert app.call("plugin:menu|new") == ["err", "Command plugin:menu|new is not available in this application"]
    assert app.call("plugin:opener|open_url", {"url": "https://evil.example/a.site.example/"}) == [
        "err", "Not allowed to open url https://evil.example/a.site.example/"]
    assert app.call("plugin:notification|is_permission_granted") == ["ok", True]


def test_terminal_windows_get_their_own_list(app):
    assert app.call("open_window", {"label": "terminal-1", "url": "terminal.html?project=x"}) == ["ok", None]
    d = app.driver
    main = d.current_window_handle
    wait_for(lambda: len(d.window_handles) == 2, what="the second window")
    other = [h for h in d.window_handles if h != main][0]
    d.switch_to.window(other)
    wait_for(lambda: d.execute_script("return !!window.__OVIK__"), what="the bridge in terminal-1")
    assert app.call("whoami") == ["ok", "terminal-1"]
    assert app.call("plugin:dialog|open", {"options": {"directory": True}}) == [
        "err", "Command plugin:dialog|open not allowed for the window `terminal-1`"]
    assert app.call("open_window", {"label": "terminal-1", "url": "terminal.html"}) == [
        "err", "a window with the label `terminal-1` already exists"]


def test_notifications_escape_the_body_and_carry_the_sound(app, notification_log):
    answer = app.call("plugin:notification|notify",
                      {"options": {"title": "ovik <b>", "body": "a < b & \"c\"", "sound": "message-new-instant"}})
    assert answer == ["ok", None]
    line = json.loads(notification_log.read_text().splitlines()[0])
    assert line["app"] == "ovik"
    assert line["summary"] == "ovik <b>"
    assert line["body"] == "a &lt; b &amp; &quot;c&quot;"
    assert line["hints"] == {"sound-name": "message-new-instant"}
    assert app.call("plugin:notification|notify", {"options": {"title": "t", "body": "b"}}) == ["ok", None]
    second = json.loads(notification_log.read_text().splitlines()[1])
    assert second["hints"] == {}


def test_opener_hands_addresses_to_the_desktop_handler(display, home, start_app):
    record = home / "opened.txt"
    handler = home / "record-url.sh"
    handler.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    handler.chmod(0o755)
    apps = home / "data" / "applications"
    apps.mkdir(parents=True)
    (apps / "recorder.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Recorder\n"
        f"Exec={handler} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    (home / "config" / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/https=recorder.desktop\nx-scheme-handler/http=recorder.desktop\n")
    app = start_app()
    assert app.call("plugin:opener|open_url", {"url": "https://app.site.example/x"}) == ["ok", None]
    wait_for(lambda: record.exists() and "https://app.site.example/x" in record.read_text(), what="the opener")
    # A link the user follows out of the app goes to the same handler, not into the view.
    app.driver.find_element("id", "foreign").click()
    wait_for(lambda: "https://foreign.example/" in record.read_text(), what="the followed link")
    assert app.driver.execute_script("return location.protocol") == "ovik:"
