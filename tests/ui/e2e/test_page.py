"""The main page in the real app: it loads under the content security policy,
takes the system's language, and keeps the chosen one across a restart."""

import os

import pytest

from conftest import dictionary, main_window, shot
from harness import Xlib, tray_click, tray_menu, wait_for
from xdnd import FileDrag

SETUP_STEPS = "return [...document.querySelectorAll('#setup .step')].filter(s => !s.hidden).map(s => s.dataset.step)"


def console_lines(world):
    """The page's console messages (OVIK_WEBVIEW_CONSOLE=1 copies them to the
    app's output, which the driver's log holds)."""
    with open(os.path.join(world.root, "driver.log"), errors="replace") as f:
        return [line for line in f.read().splitlines() if " CONSOLE " in line or line.startswith("CONSOLE ")]


def test_the_page_loads_under_the_policy(start, world):
    driver = start()
    web = driver.web
    # Every file of the page came from the embedded assets and ran: the
    # stylesheet, the logo, the translation script and the page script.
    assert web.execute_script("return document.title") == "ovik"
    assert web.execute_script("return getComputedStyle(document.body).fontSize") == "13px"
    assert web.execute_script("const i = document.querySelector('.brand img'); return i.complete && i.naturalWidth > 0")
    assert web.execute_script("return document.body.classList.contains('setup-mode')")
    assert web.execute_script(SETUP_STEPS) == ["account"]
    assert web.execute_script("return document.getElementById('setup-sign-in').textContent") == "Sign in with ovik.dev"

    # Loading and starting the page wrote nothing to the console: no refused
    # file, no script error.
    assert console_lines(world) == []

    # The policy is in force: no foreign inline script, no fetch of the page's
    # own files, but data: images.
    outcome = web.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const violations = [];
        document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
        window.__inlineRan = false;
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(script);
        const image = new Image();
        const loaded = new Promise(r => { image.onload = () => r(true); image.onerror = () => r(false); });
        image.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
        const fetched = fetch('index.html').then(() => 'fetched', () => 'blocked');
        Promise.all([loaded, fetched]).then(([img, f]) =>
          setTimeout(() => done({inline: window.__inlineRan, image: img, fetch: f, violations}), 100));
    """)
    assert outcome["inline"] is False
    assert outcome["image"] is True
    assert outcome["fetch"] == "blocked"
    assert any(v.startswith("script-src") for v in outcome["violations"]), outcome
    assert any(v.startswith("connect-src") for v in outcome["violations"]), outcome
    lines = wait_for("the refusals on the console", lambda: len(console_lines(world)) >= 2 and console_lines(world))
    assert all("CONSOLE SECURITY ERROR Refused to" in line for line in lines), lines


def page_texts(web):
    return web.execute_script("""return {
        lang: document.documentElement.lang,
        signIn: document.getElementById('setup-sign-in').textContent,
        heading: document.querySelector('#setup .step[data-step="account"] h2').textContent,
        step: document.querySelector('#setup .steps li').textContent.trim(),
    }""")


def expect_language(web, code):
    words = dictionary(code)
    assert page_texts(web) == {
        "lang": code,
        "signIn": words["Sign in with ovik.dev"],
        "heading": words["Sign in to ovik"],
        "step": words["Account"],
    }


TRAY_KEYS = ["Open ovik", "Terminal on the server", "Open in an external terminal", "Send clipboard to the server",
             "Quit"]


def test_a_german_system_gets_the_german_page_and_tray(start, world, locales):
    world.env.update(LANG="de_DE.UTF-8", LOCPATH=locales)
    driver = start()
    assert driver.web.execute_script("return navigator.languages")[0].lower().startswith("de")
    expect_language(driver.web, "de")
    shot(driver, "setup-account-de")
    words = dictionary("de")
    service = driver.wait_until_set_up()
    want = [words[k] for k in TRAY_KEYS]
    wait_for("the German tray labels", lambda: [label for _, label in tray_menu(service)] == want)


def test_language_list_picks_german(start, world, locales):
    world.env.update(LANG="en_US.UTF-8", LANGUAGE="de_DE:en", LOCPATH=locales)
    driver = start()
    expect_language(driver.web, "de")


def test_the_chosen_language_survives_a_restart(start, world):
    driver = start()
    assert page_texts(driver.web)["lang"] == "en"
    # What the Settings tab does on a choice: store it and load the page again.
    driver.web.execute_script("localStorage.setItem('language', 'fr'); location.reload();")
    wait_for("the French page", lambda: driver.web.execute_script(
        "return document.documentElement.lang === 'fr' && typeof startApp === 'function'"
        " && !document.getElementById('setup').hidden"))
    expect_language(driver.web, "fr")
    driver.close()

    driver = start()
    assert driver.web.execute_script("return localStorage.getItem('language')") == "fr"
    expect_language(driver.web, "fr")


def test_a_window_closed_without_a_tray_host_is_told_once(start, world, notifications):
    # No tray host on this bus: closing the main window leaves the app running.
    driver = start()
    web = driver.web
    service = driver.wait_until_set_up()
    open_id = tray_menu(service)[0][0]
    web.execute_script("window.__told = 0; window.__OVIK__.event.listen('closed-without-tray', () => window.__told++);")
    xlib = Xlib(world.env["DISPLAY"])
    try:
        for count in (1, 2):
            window = wait_for("the main window", lambda: xlib.mapped("ovik"))[0]
            xlib.request_close(window)
            wait_for("the window hidden", lambda: not xlib.mapped("ovik"))
            wait_for("the event", lambda: web.execute_script("return window.__told") == count)
            tray_click(service, open_id)
    finally:
        xlib.close()
    # A notification of the test's own, sent after both events: what the page
    # sent stands before it.
    assert driver.invoke("plugin:notification|notify", {"options": {"title": "probe", "body": "."}}) == ("ok", None)
    wait_for("the probe", lambda: any(n["summary"] == "probe" for n in notifications.received()))
    assert [(n["app"], n["summary"], n["body"]) for n in notifications.received()] == [
        ("ovik", "ovik", "ovik is still running. Open it again from your app menu."), ("ovik", "probe", ".")]


def record_drags(web):
    web.execute_script("window.__drags = [];"
                       "window.__OVIK__.webview.onDragDropEvent(e => window.__drags.push(e.payload.type));")
    return lambda: web.execute_script("return window.__drags")


def test_files_dropped_in_the_setup_mode_are_sent(start, world):
    driver = start()
    web = driver.web
    drags = record_drags(web)
    picture = world.write("Pictures/shot 1.png", "not really a picture\n")
    drag = FileDrag(world.env["DISPLAY"], main_window(world), [picture])
    try:
        assert drag.over(260, 340)
        drag.serve_until(lambda: drags() == ["enter"])
        # The zone stays invisible in the setup mode.
        assert web.execute_script("return document.getElementById('drop-zone').hidden") is False
        assert web.execute_script("return document.getElementById('drop-zone').getClientRects().length") == 0
        drag.drop()
    finally:
        drag.close()
    wait_for("the answer", lambda: web.execute_script(
        "const e = document.getElementById('setup-error'); return !e.hidden && e.textContent !== arguments[0]",
        "Working…"))
    assert drags() == ["enter", "drop"]
    assert web.execute_script("return document.getElementById('drop-zone').hidden")
    # The dropped file went to the share folder; the native answer (here: no
    # Mutagen to carry it on) is shown as it stands.
    assert os.listdir(os.path.join(world.home, "ovik-share")) == ["shot 1.png"]
    assert "ovik-share" in web.execute_script("return document.getElementById('setup-error').textContent")


def test_a_quick_drop_leaves_the_zone_hidden(start, world):
    driver = start()
    web = driver.web
    drags = record_drags(web)
    picture = world.write("Pictures/quick.png", "x\n")
    drag = FileDrag(world.env["DISPLAY"], main_window(world), [picture])
    try:
        assert drag.over(260, 340)
        # Released before the window had the file list of the enter.
        drag.drop()
    finally:
        drag.close()
    wait_for("both events", lambda: len(drags()) == 2)
    assert drags() == ["enter", "drop"]
    assert web.execute_script("return document.getElementById('drop-zone').hidden")
