"""Pages of the test app call commands and receive events and channel bytes."""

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


def test_channel_bytes_arrive_in_order_as_uint8array(app):
    result = app.driver.execute_async_script("""const done = arguments[arguments.length - 1];
        const ch = new window.__OVIK__.core.Channel();
        const got = []; let ok = true; let i = 0;
        ch.onmessage = (m) => {
          if (m instanceof Uint8Array) {
            for (let j = 0; j < m.length; j++) if (m[j] !== ((i + j) & 255)) ok = false;
            got.push(m.length); i++;
          } else { done({got, ok, last: m, text: String(ch)}); }
        };
        window.__OVIK__.core.invoke('stream', {events: ch, count: 50, size: 16384}).catch(e => done({error: e}));""")
    assert result["got"] == [16384] * 50
    assert result["ok"] is True
    assert result["last"] == {"exit": 0}
    assert result["text"].startswith("__CHANNEL__:")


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
