"""Pages of the test app call commands and receive events and channel bytes."""

import os

import pytest


def test_commands_answer_fail_and_unknown_names(app):
    assert app.call("echo", {"value": {"b": [1, None], "a": "x"}}) == ["ok", {"b": [1, None], "a": "x"}]
    assert app.call("noop") == ["ok", None]
    assert app.call("whoami") == ["ok", "main"]
    assert app.call("fail") == ["err", 'it failed: "quoted" and unchanged']
    assert app.call("Echo") == ["err", "Command Echo not found"]
    assert app.call("echo ") == ["err", "Command echo  not found"]


@pytest.mark.parametrize("args, answer", [
    ({"text": "t", "cols": 80}, ["ok", {"text": "t", "cols": 80, "flag": None}]),
    ({"text": "t", "cols": 80, "flag": None, "app": 1}, ["ok", {"text": "t", "cols": 80, "flag": None}]),
    ({"text": "t", "cols": 80, "flag": True}, ["ok", {"text": "t", "cols": 80, "flag": True}]),
    ({"cols": 80}, ["err", "invalid args `text` for command `typed`: command typed missing required key text"]),
    ({"text": "t", "cols": 70000},
     ["err", "invalid args `cols` for command `typed`: invalid value: integer `70000`, expected u16"]),
    ({"text": "t", "cols": -1},
     ["err", "invalid args `cols` for command `typed`: invalid value: integer `-1`, expected u16"]),
    ({"text": None, "cols": 1},
     ["err", "invalid args `text` for command `typed`: invalid type: null, expected a string"]),
])
def test_arguments_are_decoded(app, args, answer):
    assert app.call("typed", args) == answer


def test_raw_byte_body(app):
    answer = app.driver.execute_async_script("""const done = arguments[arguments.length - 1];
        window.__OVIK__.core.invoke('typed', new Uint8Array([1, 2, 3])).then(v => done(['ok', v]), e => done(['err', e]));""")
    assert answer == ["err", "invalid args `text` for command `typed`: command typed expected a value for key text "
                             "but the IPC call used a bytes payload"]


def test_tasks_answer_from_a_worker_and_contain_exceptions(app):
    assert app.call("task") == ["ok", {"worker": True}]
    assert app.call("task_throws") == ["err", "the task broke"]
    # The app goes on answering.
    assert app.call("noop") == ["ok", None]


def test_events_reach_listeners(app):
    assert app.call("emit", {"event": "hello", "payload": {"n": 1}}) == ["ok", None]
    assert app.call("emit", {"event": "other", "payload": 2}) == ["ok", None]
    events = app.driver.execute_script("return window.seen.events")
    assert events == [{"event": "hello", "payload": {"n": 1}}]


def web_process_maps(home):
    """The memory maps of the web processes of the app that runs in `home`."""
    runtime = f"XDG_RUNTIME_DIR={home / 'runtime'}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"WebKitWebProcess" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if runtime not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/maps") as f:
                found.append(f.read())
        except OSError:
            continue
    return found


STREAM = """const done = arguments[arguments.length - 1];
    const ch = new window.__OVIK__.core.Channel();
    const got = []; let ok = true; let i = 0;
    ch.onmessage = (m) => {
      if (m instanceof Uint8Array) {
        for (let j = 0; j < m.length; j++) if (m[j] !== ((i + j) & 255)) ok = false;
        got.push(m.length); i++;
      } else { done({got, ok, last: m, text: String(ch), id: ch.id}); }
    };
    window.__OVIK__.core.invoke('stream', {events: ch, count: arguments[0], size: arguments[1]})
      .catch(e => done({error: e}));"""


# Batches go to the web-process extension; without it as scripts: when the setting is
# empty, and when the folder has no module (the first batches come back unhandled).
@pytest.mark.parametrize("folder", [None, "", "empty"], ids=["extension", "scripts", "missing"])
def test_channel_bytes_arrive_in_order_as_uint8array(start_app, home, folder):
    if folder == "empty":
        folder = str(home / "no-extensions")
        os.mkdir(folder)
    app = start_app(**({} if folder is None else {"OVIK_WEBVIEW_EXTENSIONS_DIR": folder}))
    # Many small messages, an empty one, and ones larger than a batch.
    for count, size in [(300, 16384), (1, 0), (2, 3 * 1048576 + 1)]:
        result = app.driver.execute_async_script(STREAM, count, size)
        assert result["got"] == [size] * count
        assert result["ok"] is True
        assert result["last"] == {"exit": 0}
        assert result["text"].startswith("__CHANNEL__:")
    maps = web_process_maps(home)
    assert maps
    assert any("libovik_webview_extension.so" in m for m in maps) == (folder is None)


def test_messages_for_a_page_that_has_gone_are_dropped(app):
    # A long stream into the first page, then a new page whose channel has the same id:
    # it gets only its own messages.
    first = app.driver.execute_script("""const ch = new window.__OVIK__.core.Channel();
        ch.onmessage = () => {};
        window.__OVIK__.core.invoke('stream', {events: ch, count: 20000, size: 1000});
        return ch.id;""")
    app.driver.get("ovik://localhost/index.html")
    result = app.driver.execute_async_script(STREAM, 5, 7)
    assert result["id"] == first
    assert result["got"] == [7] * 5
    assert result["ok"] is True


def test_bad_channel_text(app):
    assert app.call("stream", {"events": "nope", "count": 1, "size": 1}) == [
        "err", "invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format"]


def test_policy_of_the_pages(app):
    d = app.driver
    assert d.execute_script("return window.inlineRan === undefined") is True
    assert d.execute_script("return getComputedStyle(document.getElementById('styled')).color") == "rgb(1, 2, 3)"
    assert d.execute_script("return document.getElementById('data-img').naturalWidth") == 1
    fetched = d.execute_async_script("""const done = arguments[arguments.length - 1];
        fetch('ovik://localhost/index.html').then(() => done('loaded'), () => done('blocked'));""")
    assert fetched == "blocked"


def test_queries_are_served_the_same_page(app):
    app.driver.get("ovik://localhost/terminal.html?project=my.app")
    assert app.driver.execute_script("return document.title") == "webview test"
    assert app.call("whoami") == ["ok", "main"]


def test_unknown_page_is_a_clear_404(app):
    app.driver.get("ovik://localhost/missing.html")
    assert "not found: /missing.html" in app.driver.page_source


def test_foreign_navigation_and_new_windows_are_refused(app):
    d = app.driver
    d.execute_script("location.href = 'http://foreign.example/'")
    d.execute_script("document.getElementById('foreign').click()")
    d.execute_script("const f = document.createElement('iframe'); f.src = 'https://foreign.example/'; document.body.appendChild(f)")
    assert app.call("noop") == ["ok", None]
    assert d.execute_script("return location.href") == "ovik://localhost/index.html"
    assert d.execute_script("return window.open('ovik://localhost/index.html') === null") is True
    assert len(d.window_handles) == 1
    assert app.call("noop") == ["ok", None]


def test_calls_need_the_launch_key(app):
    answer = app.driver.execute_async_script("""const done = arguments[arguments.length - 1];
        fetch('ipc://localhost/not-the-key/noop', {method: 'POST', body: '{}'})
          .then(r => r.text().then(t => done([r.status, t])), e => done(['refused', String(e)]));""")
    assert answer[0] in (403, "refused")
    assert not str(answer[1]).startswith("1")
