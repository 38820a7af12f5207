"""The setup flow in the real app, from the sign-in to the normal mode: the
vendor stand-in, fake tailscale, pkexec and mutagen on PATH, and the loopback
sshd. Each step is photographed in light and dark."""

import json
import os
import subprocess

import pytest
from selenium.webdriver.common.by import By

from conftest import SUPPORT, main_window, shot
from harness import wait_for
from xdnd import FileDrag

SITE_DOMAIN = "ovik.test"
DEVICE_CODE = "dev-e2e-1"
USER_CODE = "QHTX-WPLM"
TOKEN = "ovik_app_e2e0123456789"
SERVERS = {
    "user": {"email": "dev@example.com"},
    "servers": [
        {"id": 7, "server_id": "5f0c2a7e9b1d4c3a8e6f1b2d3c4a5e6f", "name": "Studio", "tailnet_name": "devbox",
         "member": False, "plan": "Pro"},
    ],
}


def tailnet(state):
    return json.dumps({
        "BackendState": state,
        "Self": {"HostName": "laptop"},
        "Peer": {
            "nodekey:aa": {"HostName": "devbox", "DNSName": "devbox.tail1234.ts.net.",
                           "TailscaleIPs": ["100.64.0.7"], "Online": True},
            "nodekey:bb": {"HostName": "nas", "DNSName": "nas.tail1234.ts.net.",
                           "TailscaleIPs": ["100.64.0.9"], "Online": False},
        },
    })


def make_ca(folder):
    key, cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=ovik e2e CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"],
                   check=True, capture_output=True)
    with open(cert) as f:
        return f.read()


@pytest.fixture
def sshd(world):
    """The loopback server; it refuses the laptop until the test lets it in."""
    fixture = os.path.join(SUPPORT, "sshd-fixture")
    folder = os.path.join(world.root, "sshd")
    subprocess.run(["sh", fixture, "start", folder], check=True, capture_output=True)
    os.remove(os.path.join(folder, "use-client-key"))
    yield folder
    subprocess.run(["sh", fixture, "stop", folder], capture_output=True)


@pytest.fixture
def laptop(world, sshd, vendor):
    """Fake programs first on PATH, the server's side of the loopback sshd, and
    the app pointed at the vendor stand-in."""
    server_home = os.path.join(sshd, "home")
    world.write(os.path.join(server_home, ".local/share/ovik/ca.cert.pem"), make_ca(world.root))
    world.write(os.path.join(server_home, ".config/ovik/sync.json"),
                '{"version": 2, "enabled": true, "ignores": [], "server_only": [], "projects": ["web"]}')
    world.write(".config/ovik/shots-folder", "laptop1\n")
    world.write("Code/web/index.html", "<h1>web</h1>\n")

    world.tailnet = os.path.join(world.root, "tailnet.json")
    world.write(world.tailnet, tailnet("NeedsLogin"))
    world.fake("tailscale", f'[ "$1 $2" = "status --json" ] || exit 2\ncat {world.tailnet}\n')
    world.pkexec_log = os.path.join(world.root, "pkexec.scripts")
    # Until the test removes the marker, the user dismisses the password prompt.
    world.pkexec_refuse = world.write(os.path.join(world.root, "pkexec-refuse"), "")
    world.fake("pkexec", '[ "$1" = sh ] && [ "$2" = -c ] || exit 127\n'
                         f'printf "%s\\n" "$3" >> {world.pkexec_log}\n'
                         f'[ -f {world.pkexec_refuse} ] && {{ echo "Error executing command as another user: '
                         'Request dismissed" >&2; exit 126; }\nexit 0\n')
    for tool in ("certutil", "wl-paste", "wl-copy", "xclip"):
        world.fake(tool, "exit 0\n")

    # Another tool already syncs ~/Code.
    state = os.path.join(world.root, "mutagen")
    os.makedirs(state)
    with open(os.path.join(state, "sessions.json"), "w") as f:
        json.dump([{"identifier": "sync_0Kq3Xe7r", "name": "work-laptop", "mode": "two-way-safe", "ignores": [],
                    "alpha": os.path.join(world.home, "Code"), "beta": "backup.example:/srv/code"}], f)
    mutagen = os.path.join(SUPPORT, "fake-mutagen")
    world.fake("mutagen", f'exec /usr/bin/python3 {mutagen} --state {state} "$@"\n')
    world.mutagen_calls = os.path.join(state, "calls.log")

    # The fixture's ssh wrapper sends every host to the loopback server.
    world.env["PATH"] = world.bin + ":" + os.path.join(sshd, "bin") + ":" + world.path_tail
    world.env["OVIK_VENDOR_ORIGIN"] = vendor.origin
    return world


# ---------------------------------------------------------------- page helpers

def shown_step(web):
    return web.execute_script(
        "return [...document.querySelectorAll('#setup .step')].filter(s => !s.hidden).map(s => s.dataset.step).join()")


def wait_step(web, name):
    wait_for(f"the {name} step", lambda: shown_step(web) == name)


def text(web, element_id):
    return web.execute_script("return document.getElementById(arguments[0]).textContent", element_id)


def visible(web, element_id):
    return web.execute_script(
        "const n = document.getElementById(arguments[0]); const b = n.getBoundingClientRect();"
        "return getComputedStyle(n).display !== 'none' && b.width > 0 && b.height > 0", element_id)


def click(web, element_id):
    web.find_element(By.ID, element_id).click()


BACKGROUND = {"light": "rgb(255, 255, 255)", "dark": "rgb(28, 28, 30)"}


def scheme(web, portal, name):
    portal.set(1 if name == "dark" else 2)
    wait_for(f"the {name} scheme", lambda: web.execute_script(
        "return getComputedStyle(document.body).backgroundColor") == BACKGROUND[name])


def photograph(driver, portal, name):
    for look in ("light", "dark"):
        scheme(driver.web, portal, look)
        shot(driver, f"{name}-{look}")
    scheme(driver.web, portal, "light")


# ---------------------------------------------------------------- the flow

def test_setup_flow_from_sign_in_to_the_normal_mode(start, laptop, vendor, portal):
    world = laptop
    verification = f"https://127.0.0.1:{vendor.port}/device?code={USER_CODE}"
    vendor.rules([
        {"method": "POST", "path": "/api/v1/app/device",
         "json": {"device_code": DEVICE_CODE, "user_code": USER_CODE, "verification_url": verification,
                  "interval": 1}},
        {"method": "POST", "path": "/api/v1/app/token", "status": 202, "json": {"status": "pending"}},
    ])
    driver = start()
    web = driver.web

    # Account: a device code, shown while the browser page waits for approval.
    assert shown_step(web) == "account"
    photograph(driver, portal, "setup-account")
    click(web, "setup-sign-in")
    wait_for("the code", lambda: visible(web, "setup-code"))
    assert text(web, "setup-user-code") == USER_CODE
    assert web.execute_script("return document.getElementById('setup-sign-in').disabled")
    wait_for("the browser", lambda: os.path.exists(world.opened))
    with open(world.opened) as f:
        assert f.read() == verification + "\n"
    wait_for("a poll", lambda: vendor.requests("POST", "/api/v1/app/token"))
    assert json.loads(vendor.requests("POST", "/api/v1/app/token")[0]["body"]) == {"device_code": DEVICE_CODE}
    photograph(driver, portal, "setup-code")

    # The user approves; the stand-in now knows the account. The rules change
    # right after a poll, a whole interval before the next one.
    polls = len(vendor.requests("POST", "/api/v1/app/token"))
    wait_for("the next poll", lambda: len(vendor.requests("POST", "/api/v1/app/token")) > polls)
    vendor.reset()
    vendor.rules([
        {"method": "POST", "path": "/api/v1/app/token", "json": {"token": TOKEN}},
        {"method": "GET", "path": "/api/v1/app/servers", "json": SERVERS},
        {"method": "POST", "path": "/api/v1/app/servers/7/ssh-keys", "json": {"status": "queued"}},
    ])

    # Tailscale is logged out: the step says so and waits for "Check again".
    wait_step(web, "tailscale")
    wait_for("the Tailscale text", lambda: text(web, "setup-tailscale-text") ==
             "Open Tailscale and log in with the account your server uses.")
    assert not visible(web, "setup-tailscale-download")
    assert not visible(web, "setup-code")
    assert not web.execute_script("return document.getElementById('setup-sign-in').disabled")
    photograph(driver, portal, "setup-tailscale")
    world.write(world.tailnet, tailnet("Running"))
    click(web, "setup-tailscale-check")

    # Server: the account's server, named on the tailnet.
    wait_step(web, "server")
    wait_for("the server list", lambda: web.execute_script(
        "return [...document.querySelectorAll('#setup-servers label')].map(l => l.textContent)") ==
        ["Studio (devbox · Pro)"])
    assert not visible(web, "setup-no-servers") and not visible(web, "setup-peer-row")
    authorized = [h for r in vendor.requests("GET", "/api/v1/app/servers") for h in r["headers"]
                  if h[0].lower() == "authorization"]
    assert authorized and all(value == f"Bearer {TOKEN}" for _, value in authorized), authorized
    photograph(driver, portal, "setup-server")
    click(web, "setup-server-next")

    # Access: the laptop's new key goes to the server through the vendor; the
    # page polls until the server lets the laptop in.
    wait_step(web, "ssh")
    uploads = wait_for("the key upload", lambda: vendor.requests("POST", "/api/v1/app/servers/7/ssh-keys"))
    with open(os.path.join(world.home, ".ssh", "id_ed25519.pub")) as f:
        assert json.loads(uploads[0]["body"]) == {"key": f.read().strip()}
    assert text(web, "setup-ssh-text") == "Adding this laptop's SSH key to your server…"
    photograph(driver, portal, "setup-ssh")
    open(os.path.join(world.root, "sshd", "use-client-key"), "w").close()

    # Folder: another tool's session on ~/Code raises the concern.
    wait_step(web, "folder")
    assert text(web, "setup-folder") == "~/Code"
    click(web, "setup-folder-next")
    wait_for("the concern", lambda: visible(web, "setup-folder-warning"))
    code = os.path.join(world.home, "Code")
    assert text(web, "setup-folder-concern") == (
        f"{code} is already synced by another file sync session ('work-laptop'). Syncing it with your ovik "
        "server too would copy everything between both machines.")
    photograph(driver, portal, "setup-folder")
    click(web, "setup-folder-force")

    # Connect: the real connect through the laptop core. The first time the
    # password prompt is dismissed: the output shows, with "Try again".
    wait_step(web, "connect")
    ended = lambda: visible(web, "setup-done") or visible(web, "setup-connect-retry")  # noqa: E731
    wait_for("the connect to end", ended, deadline=120)
    assert visible(web, "setup-connect-retry") and not visible(web, "setup-done")
    assert visible(web, "setup-log")
    assert text(web, "setup-connect-text") == "Connecting failed. Fix what the output says, then try again."
    failed = text(web, "setup-log")
    assert failed.startswith("==> Finding your server on Tailscale\n  devbox is 100.64.0.7\n"), failed
    assert failed.rstrip("\n").endswith(
        "\ntrusting the certificate and setting up DNS failed or was cancelled; see the output above"), failed
    photograph(driver, portal, "setup-connect-failed")

    os.remove(world.pkexec_refuse)
    click(web, "setup-connect-retry")
    wait_for("the second connect to start", lambda: not visible(web, "setup-connect-retry"))
    wait_for("the second connect to end", ended, deadline=120)
    assert visible(web, "setup-done"), text(web, "setup-log")
    assert text(web, "setup-connect-text") == f"All set. Your projects open at https://<folder>.{SITE_DOMAIN}."
    assert not visible(web, "setup-log") and not visible(web, "setup-connect-retry")
    assert "\nYour laptop is connected.\n" in text(web, "setup-log")
    assert web.execute_script("return document.querySelector('#setup .steps li:last-child').className") == "current"
    with open(os.path.join(world.config, "laptop.json")) as f:
        assert '"server": "devbox"' in f.read()
    # "You will be asked for your password once": one administrator script
    # per connect.
    with open(world.pkexec_log) as f:
        scripts = f.read().splitlines()
    assert len(scripts) == 2 and scripts[0] == scripts[1] and "BEGIN CERTIFICATE" in scripts[1], scripts
    with open(world.mutagen_calls) as f:
        creates = [c for c in map(json.loads, f) if c[:2] == ["sync", "create"]]
    assert any("ovik-code" in c and code in c for c in creates), creates
    photograph(driver, portal, "setup-connected")

    # "Open ovik": the normal mode.
    click(web, "setup-done")
    wait_for("the normal mode", lambda: web.execute_script(
        "return !document.body.classList.contains('setup-mode') && document.getElementById('setup').hidden"))
    wait_for("the badge", lambda: text(web, "badge") != "…")
    assert text(web, "badge") in ("Connected", "Check connection")
    assert web.execute_script("return [...document.querySelectorAll('main > .panel')].filter(p => !p.hidden)"
                              ".map(p => p.id)") == ["tab-sites"]
    assert web.execute_script("return getComputedStyle(document.querySelector('.tabs')).display") != "none"
    photograph(driver, portal, "normal")

    # A file dragged over the window shows the drop zone; dropped, it goes to
    # the server's share folder and the answer shows in the message area.
    web.execute_script("window.__drags = [];"
                       "window.__OVIK__.webview.onDragDropEvent(e => window.__drags.push(e.payload.type));")
    picture = world.write("Pictures/screenshot 1.png", "not really a picture\n")
    drag = FileDrag(world.env["DISPLAY"], main_window(world), [picture])
    try:
        assert drag.over(260, 340)
        drag.serve_until(lambda: web.execute_script("return window.__drags.join()") == "enter")
        assert visible(web, "drop-zone")
        photograph(driver, portal, "normal-drop")
        drag.drop()
    finally:
        drag.close()
    wait_for("the answer", lambda: visible(web, "log") and text(web, "log") != "Working…")
    assert not visible(web, "drop-zone")
    assert text(web, "log").startswith("Sent. Paste into the agent: "), text(web, "log")
    photograph(driver, portal, "normal-sent")
