"""What the end-to-end tests of the application shell run on: a private X
server, the real app started with a temporary HOME and fake programs first on
PATH, its windows seen through Xlib, its tray menu read over D-Bus, and the
page driven through WebKitWebDriver."""

import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xvfb import Display, free_port  # noqa: E402,F401  (re-exported for the suites)

OVIK = os.environ.get("OVIK_BINARY", "")
SUPPORT = os.environ.get("OVIK_TEST_SUPPORT_DIR", "")
DEADLINE = 30.0


def wait_for(what, check, deadline=DEADLINE, step=0.05):
    """Polls `check` until it answers something true; fails after `deadline`."""
    end = time.monotonic() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]



class Xlib:
    """The few Xlib calls the tests need: top-level windows, their names and
    whether they are mapped, and the window manager's close request."""

    def __init__(self, display_name):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                             ctypes.POINTER(XWindowAttributes)]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(XEvent)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.dpy = lib.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display_name}")

    def close(self):
        self.lib.XCloseDisplay(self.dpy)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.lib.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        out = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return out

    def _name(self, window):
        name = ctypes.c_char_p()
        if self.lib.XFetchName(self.dpy, window, ctypes.byref(name)) and name.value is not None:
            return name.value.decode(errors="replace")
        return None

    def windows(self, title):
        """The top-level windows called `title`: (window, mapped)."""
        self.lib.XSync(self.dpy, 0)
        out = []
        for w in self._children(self.lib.XDefaultRootWindow(self.dpy)):
            if self._name(w) != title:
                continue
            attrs = XWindowAttributes()
            if self.lib.XGetWindowAttributes(self.dpy, w, ctypes.byref(attrs)):
                out.append((w, attrs.map_state != 0))
        return out

    def wm_class(self, window):
        """The window's WM_CLASS as (instance name, class name)."""
        hint = XClassHint()
        if not self.lib.XGetClassHint(self.dpy, window, ctypes.byref(hint)):
            return None
        out = tuple(ctypes.string_at(text).decode() for text in (hint.res_name, hint.res_class))
        for text in (hint.res_name, hint.res_class):
            self.lib.XFree(text)
        return out

    def mapped(self, title):
        return [w for w, mapped in self.windows(title) if mapped]

    def request_close(self, window):
        """What a window manager sends for the close button."""
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.lib.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.dpy)


class World:
    """A temporary HOME, a folder of fake programs first on PATH, and the
    environment every program of the test gets."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="ovik-e2e-")
        self.home = os.path.join(self.root, "home")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.home)
        os.makedirs(self.bin)
        self.path_tail = "/usr/bin:/bin"
        self.env = {
            "HOME": self.home,
            "PATH": self.bin + ":" + self.path_tail,
            "DISPLAY": display.name,
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
        }
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        # Services the session bus would start for the app run with the test's
        # own HOME, not this one: the keyring is never asked (no sign-in is
        # stored), and the accessibility bus is one that does not exist.
        self.env["AT_SPI_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.root, "no-a11y-bus")
        self.fake("secret-tool", "exit 1\n")
        self.procs = []

    @property
    def config(self):
        return os.path.join(self.home, ".config", "ovik")

    def write(self, relative, text, mode=None):
        path = relative if os.path.isabs(relative) else os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def fake(self, name, script):
        """A program first on PATH."""
        return self.write(os.path.join(self.bin, name), "#!/bin/sh\n" + script, 0o755)

    def start(self, *args):
        proc = subprocess.Popen([OVIK, *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def bus_names():
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
                         capture_output=True, text=True, check=True).stdout
    return re.findall(r"'([^']*)'", out)


def name_has_owner(name):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                         capture_output=True, text=True).stdout
    return "true" in out


def tray_service(pid):
    prefix = f"org.kde.StatusNotifierItem-{pid}-"
    names = [n for n in bus_names() if n.startswith(prefix)]
    return names[0] if names else None


def tray_menu(service):
    """The tray menu's items as (id, label), read with the menu's GetLayout."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar",
                          "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"],
                         capture_output=True, text=True, check=True).stdout
    return [(int(i), label) for i, label in re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", out)]


def tray_click(service, item_id):
    subprocess.run(["gdbus", "call", "--session", "--dest", service, "--object-path", "/MenuBar", "--method",
                    "com.canonical.dbusmenu.Event", "--", str(item_id), "clicked", "<int32 0>", "0"],
                   capture_output=True, text=True, check=True)


class Driver:
    """WebKitWebDriver with the app as its browser, in automation mode."""

    def __init__(self, world, args=()):
        from selenium import webdriver
        from selenium.webdriver.common.options import ArgOptions

        self.world = world
        self.port = free_port()
        env = dict(world.env, OVIK_AUTOMATION="1")
        self.log = open(os.path.join(world.root, "driver.log"), "w")
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the driver", lambda: _connects(self.port))

        class Options(ArgOptions):
            @property
            def default_capabilities(self):
                return {}

            def to_capabilities(self):
                caps = self._caps.copy()
                caps["browserName"] = "ovik"
                caps["webkitgtk:browserOptions"] = {"binary": OVIK, "args": list(args)}
                return caps

        self.web = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}", options=Options())
        self.web.set_script_timeout(120)

    def app_pid(self):
        """The app the driver started: the ovik process with this test's HOME."""
        marker = b"HOME=" + self.world.home.encode() + b"\0"
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    if marker in f.read() and os.path.samefile(f"/proc/{name}/exe", OVIK):
                        return int(name)
            except OSError:
                continue
        return None

    def wait_until_set_up(self):
        """The setup hook has run once the tray is on the bus; answers the
        tray's service name."""
        pid = wait_for("the app", self.app_pid)
        return wait_for("the tray", lambda: tray_service(pid))

    def invoke(self, name, args=None):
        """Calls a command from the page; answers ("ok", value) or ("err", value)."""
        return tuple(self.web.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__OVIK__.core.invoke(arguments[0], arguments[1])"
            ".then(v => done(['ok', v]), e => done(['err', e]));", name, args or {}))

    def close(self):
        pid = self.app_pid()
        try:
            self.web.quit()
        except Exception:
            pass
        # The app must not outlive its test.
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def _connects(port):
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False
