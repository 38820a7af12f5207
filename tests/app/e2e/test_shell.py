"""The application shell end to end: the real app under Xvfb on a private
session bus, with a temporary HOME and fake programs first on PATH."""

import os
import subprocess
import threading

from harness import Driver, name_has_owner, tray_click, tray_menu, tray_service, wait_for

APP_ID = "dev.ovik.app"
TRAY_TEXTS = ["Open ovik", "Terminal on the server", "Open in an external terminal",
              "Send clipboard to the server", "Quit"]


def exit_status(proc, what):
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"ovik did not exit after {what}")
    return proc.returncode


def test_second_launch_hands_over_and_exits_0(world, xlib):
    first = world.start("--hidden")
    wait_for("the single-instance name", lambda: name_has_owner(APP_ID))
    wait_for("the tray", lambda: tray_service(first.pid))
    assert xlib.mapped("ovik") == [], "--hidden leaves the main window hidden"

    # Also when the second launch is itself given --hidden.
    second = world.start("--hidden")
    assert exit_status(second, "handing over") == 0
    wait_for("the main window shown by the hand-over", lambda: xlib.mapped("ovik"))
    assert first.poll() is None


def test_close_with_close_to_tray_off_exits_0(world, xlib):
    world.write(".config/ovik/close-to-tray", "off\n")
    app = world.start()
    window = wait_for("the main window", lambda: xlib.mapped("ovik"))[0]
    # The class that the applications-menu entry names as StartupWMClass.
    assert xlib.wm_class(window)[0] == "ovik-laptop-app"
    xlib.request_close(window)
    assert exit_status(app, "closing the main window") == 0


def test_tray_menu_has_five_items_and_quit_exits_0(world):
    app = world.start("--hidden")
    service = wait_for("the tray item", lambda: tray_service(app.pid))
    items = wait_for("the tray menu", lambda: tray_menu(service))
    assert [label for _, label in items] == TRAY_TEXTS
    quit_id = items[-1][0]
    tray_click(service, quit_id)
    assert exit_status(app, "the tray's quit") == 0


def test_without_home_starts_quietly(world):
    del world.env["HOME"]
    app = start_and_quit(world, "--hidden")
    assert app.stderr.read() == ""


def start_and_quit(world, *args):
    app = world.start(*args)
    service = wait_for("the tray item", lambda: tray_service(app.pid))
    items = wait_for("the tray menu", lambda: tray_menu(service))
    tray_click(service, items[-1][0])
    assert exit_status(app, "the tray's quit") == 0
    return app


def test_applications_menu_entry_from_an_appimage(world):
    from gi.repository import GLib

    entry = os.path.join(world.home, ".local/share/applications", APP_ID + ".desktop")
    icon = os.path.join(world.home, ".local/share/icons/hicolor/128x128/apps", APP_ID + ".png")
    image = world.write(os.path.join(world.root, "my apps", "ovik $1 100%.AppImage"), "x", 0o755)
    world.env["APPIMAGE"] = image
    # Another AppImage's folder passed on to us: no entry.
    world.env["APPDIR"] = world.bin
    start_and_quit(world, "--hidden")
    assert not os.path.exists(entry)
    # The program lies under APPDIR: the entry and its icon are written.
    world.env["APPDIR"] = os.path.dirname(os.path.realpath(os.environ["OVIK_BINARY"]))
    app = start_and_quit(world, "--hidden")
    assert app.stderr.read() == ""
    with open(icon, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    keys = GLib.KeyFile()
    keys.load_from_file(entry, GLib.KeyFileFlags.NONE)
    assert keys.get_string("Desktop Entry", "Icon") == APP_ID
    assert keys.get_string("Desktop Entry", "StartupWMClass") == "ovik-laptop-app"
    ok, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec"))
    assert [arg.replace("%%", "%") for arg in argv] == [image]

    # A path that no entry can hold: one line, and start-up goes on.
    os.remove(entry)
    world.env["APPIMAGE"] = world.write(os.path.join(world.root, "line\nbreak.AppImage"), "x", 0o755)
    app = start_and_quit(world, "--hidden")
    assert app.stderr.read() == ("ovik: cannot add ovik to the applications menu: "
                                 "the program path holds a control character\n")
    assert not os.path.exists(entry)


def test_tray_menu_takes_the_page_labels(world):
    driver = Driver(world)
    try:
        service = driver.wait_until_set_up()
        assert driver.invoke("set_tray_labels", {"labels": ["A", "B"]}) == ("ok", None)
        assert [label for _, label in tray_menu(service)] == ["A", "B"] + TRAY_TEXTS[2:]
    finally:
        driver.close()


def test_close_without_tray_host_hides_and_tells_the_page(world, xlib):
    driver = Driver(world)
    try:
        driver.wait_until_set_up()
        driver.web.execute_script(
            "window.__closed = [];"
            "window.__OVIK__.event.listen('closed-without-tray', e => window.__closed.push(e.payload));")
        window = wait_for("the main window", lambda: xlib.mapped("ovik"))[0]
        xlib.request_close(window)
        wait_for("the window hidden", lambda: not xlib.mapped("ovik"))
        wait_for("the event", lambda: driver.web.execute_script("return window.__closed.length") > 0)
        assert driver.web.execute_script("return window.__closed") == [None]
        assert driver.invoke("desktop_prefs")[1]["tray_visible"] is False
    finally:
        driver.close()


def test_open_link_refuses_mailto(world):
    driver = Driver(world)
    try:
        assert driver.invoke("open_link", {"url": "mailto:x"}) == ("err", "not a web address: mailto:x")
    finally:
        driver.close()


def test_about_answers_the_version(world):
    world.fake("ovik", '[ "$1" = --version ] || exit 2\necho "ovik 9.9.9"\n')
    driver = Driver(world)
    try:
        assert driver.invoke("about") == ("ok", {"version": "1.4.4", "cli": "ovik 9.9.9"})
        assert driver.invoke("Connect") == ("err", "Command Connect not found")
        assert driver.invoke("term_close", {"id": 1}) == ("err", "term_close is not available in this build")
    finally:
        driver.close()


def test_programs_run_with_the_start_up_search_path(world):
    # The tool folder first, then PATH as given, then the three start-up entries.
    world.fake("ovik", 'printf "%s" "$PATH"\n')
    world.env["PATH"] = world.bin + "::" + world.path_tail + ":/usr/local/bin/"
    driver = Driver(world)
    try:
        kind, view = driver.invoke("about")
    finally:
        driver.close()
    assert kind == "ok", view
    assert view["cli"] == ":".join([os.path.join(world.home, ".local/share/ovik/bin"), world.bin, world.path_tail,
                                    "/usr/local/bin/", "/opt/homebrew/bin",
                                    "/Applications/Tailscale.app/Contents/MacOS"])


TAILNET = """{
  "BackendState": "Running",
  "Self": {"HostName": "laptop"},
  "Peer": {
    "nodekey:aa": {"HostName": "devbox", "DNSName": "devbox.tail1234.ts.net.",
                   "TailscaleIPs": ["100.64.0.7"], "Online": true}
  }
}
"""


def make_ca(folder):
    key, cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=ovik test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   check=True, capture_output=True)
    with open(cert) as f:
        return f.read()


def test_connect_runs_through_the_laptop_core(world):
    fixture = os.path.join(os.environ["OVIK_TEST_SUPPORT_DIR"], "sshd-fixture")
    sshd = os.path.join(world.root, "sshd")
    subprocess.run(["sh", fixture, "start", sshd], check=True, capture_output=True)
    try:
        server_home = os.path.join(sshd, "home")
        world.write(os.path.join(server_home, ".local/share/ovik/ca.cert.pem"), make_ca(world.root))
        world.write(os.path.join(server_home, ".config/ovik/sync.json"),
                    '{"version": 2, "enabled": true, "ignores": [], "server_only": [], "projects": ["web"]}')
        world.write(".config/ovik/shots-folder", "laptop1\n")
        world.write(os.path.join(world.root, "tailnet.json"), TAILNET)
        world.fake("tailscale", f'[ "$1 $2" = "status --json" ] || exit 2\ncat {world.root}/tailnet.json\n')
        world.fake("pkexec", '[ "$1" = sh ] && [ "$2" = -c ] || exit 127\n'
                             f'printf "%s\\n" "$3" >> {world.root}/pkexec.scripts\n')
        for tool in ("certutil", "wl-paste", "wl-copy", "xclip"):
            world.fake(tool, "exit 0\n")
        mutagen = os.path.join(os.environ["OVIK_TEST_SUPPORT_DIR"], "fake-mutagen")
        world.fake("mutagen", f'exec /usr/bin/python3 {mutagen} --state {world.root}/mutagen "$@"\n')
        os.makedirs(os.path.join(world.root, "mutagen"))
        # The fixture's ssh wrapper sends the alias `ovik` to the loopback server.
        world.env["PATH"] = world.bin + ":" + os.path.join(sshd, "bin") + ":" + world.path_tail

        driver = Driver(world)
        try:
            kind, text = driver.invoke("connect", {"server": "devbox", "codeDir": "~/src"})
        finally:
            driver.close()
        assert kind == "ok", text
        assert text.startswith("==> Finding your server on Tailscale\n  devbox is 100.64.0.7\n==> SSH\n"
                               "==> Fetching the environment's certificate\n"), text
        assert "\nYour laptop is connected.\n" in text, text
        assert text.endswith("  Terminal and agents: ssh ovik\n"), text
        with open(os.path.join(world.config, "laptop.json")) as f:
            assert '"server": "devbox"' in f.read()
    finally:
        subprocess.run(["sh", fixture, "stop", sshd], capture_output=True)


def gated(world, name, then):
    """A fake program that waits until the test opens its gate (at most about
    30 seconds, so that a failing test still ends), then runs `then`."""
    gate = os.path.join(world.root, name + ".gate")
    world.fake(name, f'i=0\nwhile [ ! -e {gate} ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n{then}')
    return gate


def open_gate(gate):
    with open(gate, "w"):
        pass


def test_about_waits_for_the_tool_off_the_gui_thread(world):
    gate = gated(world, "ovik", 'echo "ovik 9.9.9"\n')
    driver = Driver(world)
    try:
        driver.wait_until_set_up()
        driver.web.execute_script(
            "window.__about = undefined;"
            "window.__OVIK__.core.invoke('about', {}).then(v => { window.__about = v; });")
        # While `ovik --version` runs, the GUI answers other main-thread commands.
        assert driver.invoke("tray_icon") == ("ok", True)
        assert driver.web.execute_script("return window.__about === undefined")
        open_gate(gate)
        wait_for("the about answer", lambda: driver.web.execute_script("return window.__about"))
        assert driver.web.execute_script("return window.__about") == {"version": "1.4.4", "cli": "ovik 9.9.9"}
    finally:
        driver.close()


def test_tray_probe_runs_off_the_gui_thread(world, xlib):
    gate = gated(world, "gdbus", 'echo "(false,)"\n')
    driver = Driver(world)
    try:
        driver.wait_until_set_up()
        driver.web.execute_script(
            "window.__closed = [];"
            "window.__OVIK__.event.listen('closed-without-tray', e => window.__closed.push(e.payload));")
        window = wait_for("the main window", lambda: xlib.mapped("ovik"))[0]
        xlib.request_close(window)
        wait_for("the window hidden", lambda: not xlib.mapped("ovik"))
        # The first close runs the tray-host probe; the GUI goes on meanwhile.
        assert driver.invoke("tray_icon") == ("ok", True)
        assert driver.web.execute_script("return window.__closed") == []
        open_gate(gate)
        wait_for("the event", lambda: driver.web.execute_script("return window.__closed.length") > 0)
        assert driver.web.execute_script("return window.__closed") == [None]
    finally:
        driver.close()


def test_tray_shot_runs_off_the_gui_thread(world, xlib):
    # Only the image read waits; the file-list read before it answers at once.
    gate = os.path.join(world.root, "wl-paste.gate")
    world.fake("wl-paste", f'case "$*" in *image/png*) i=0\n'
                           f'  while [ ! -e {gate} ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done;; esac\n'
                           'exit 1\n')
    world.fake("xclip", "exit 1\n")
    app = world.start("--hidden")
    errors = []
    reader = threading.Thread(target=lambda: errors.extend(app.stderr), daemon=True)
    reader.start()
    service = wait_for("the tray item", lambda: tray_service(app.pid))
    items = {label: i for i, label in wait_for("the tray menu", lambda: tray_menu(service))}
    share = os.path.join(world.home, "ovik-share")

    def shots():
        return [n for n in os.listdir(share) if n.startswith("shot-")] if os.path.isdir(share) else []

    tray_click(service, items["Send clipboard to the server"])
    wait_for("the clipboard tool started", shots)
    # While the clipboard tool runs, the tray's "open" still shows the window.
    tray_click(service, items["Open ovik"])
    wait_for("the main window", lambda: xlib.mapped("ovik"))
    assert shots(), "the shot was still running"
    open_gate(gate)
    wait_for("the failure line", lambda: "ovik: file sharing: the clipboard holds no image\n" in errors)
    assert shots() == []
    tray_click(service, items["Quit"])
    assert exit_status(app, "the tray's quit") == 0
