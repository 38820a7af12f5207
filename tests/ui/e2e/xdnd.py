"""A file drag from another program, as a file manager makes it: the X drag and
drop protocol (XDND 5) spoken with a few Xlib calls, with the files offered as
text/uri-list."""

import ctypes
import ctypes.util
import time
import urllib.parse

CLIENT_MESSAGE, SELECTION_REQUEST = 33, 30
SELECTION_NOTIFY = 31
PROP_MODE_REPLACE = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XSelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent),
                ("xselectionrequest", XSelectionRequestEvent), ("xselection", XSelectionEvent),
                ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XCreateSimpleWindow.restype = ctypes.c_ulong
    lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    lib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


class FileDrag:
    """Drags `paths` over the X window `target` (a top-level window)."""

    def __init__(self, display_name, target, paths):
        self.lib = _xlib()
        self.dpy = self.lib.XOpenDisplay(display_name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        self.root = self.lib.XDefaultRootWindow(self.dpy)
        self.source = self.lib.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.target = target
        self.uris = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()
        atom = lambda name: self.lib.XInternAtom(self.dpy, name.encode(), 0)  # noqa: E731
        self.atoms = {name: atom(name) for name in (
            "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop", "XdndFinished",
            "XdndActionCopy", "text/uri-list")}
        self.lib.XSetSelectionOwner(self.dpy, self.atoms["XdndSelection"], self.source, 0)
        self.accepted = None
        self.finished = False

    def close(self):
        self.lib.XDestroyWindow(self.dpy, self.source)
        self.lib.XCloseDisplay(self.dpy)

    def _send(self, kind, *data):
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = self.target
        event.xclient.message_type = self.atoms[kind]
        event.xclient.format = 32
        event.xclient.data[0] = self.source
        for i, value in enumerate(data, start=1):
            event.xclient.data[i] = value
        self.lib.XSendEvent(self.dpy, self.target, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.dpy)

    def _serve(self, until, deadline=10.0):
        """Answers the target (its status, its requests for the file list)
        until `until()` holds."""
        end = time.monotonic() + deadline
        event = XEvent()
        while not until():
            if time.monotonic() > end:
                raise AssertionError("the drop target did not answer")
            if not self.lib.XPending(self.dpy):
                time.sleep(0.01)
                continue
            self.lib.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type == CLIENT_MESSAGE:
                if event.xclient.message_type == self.atoms["XdndStatus"]:
                    self.accepted = bool(event.xclient.data[1] & 1)
                elif event.xclient.message_type == self.atoms["XdndFinished"]:
                    self.finished = True
            elif event.type == SELECTION_REQUEST:
                self._answer(event.xselectionrequest)

    def _answer(self, request):
        reply = XEvent()
        reply.xselection.type = SELECTION_NOTIFY
        reply.xselection.requestor = request.requestor
        reply.xselection.selection = request.selection
        reply.xselection.target = request.target
        reply.xselection.time = request.time
        reply.xselection.property = 0
        if request.target == self.atoms["text/uri-list"]:
            self.lib.XChangeProperty(self.dpy, request.requestor, request.property, request.target, 8,
                                     PROP_MODE_REPLACE, self.uris, len(self.uris))
            reply.xselection.property = request.property
        self.lib.XSendEvent(self.dpy, request.requestor, 0, 0, ctypes.byref(reply))
        self.lib.XFlush(self.dpy)

    def over(self, x, y):
        """Enters the window and moves to (x, y) inside it; answers whether the
        target takes the drop."""
        root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.dpy, self.target, self.root, x, y, ctypes.byref(root_x),
                                       ctypes.byref(root_y), ctypes.byref(child))
        self.position = (root_x.value << 16) | root_y.value
        self._send("XdndEnter", 5 << 24, self.atoms["text/uri-list"], 0, 0)
        self.accepted = None
        self._send("XdndPosition", 0, self.position, 0, self.atoms["XdndActionCopy"])
        self._serve(lambda: self.accepted is not None)
        return self.accepted

    def serve_until(self, condition, deadline=10.0):
        """Keeps answering the target, as a file manager does while the user
        holds the drag, until `condition()` holds."""
        self._serve(condition, deadline)

    def drop(self):
        self._send("XdndDrop", 0, 0)
        self._serve(lambda: self.finished)

    def leave(self):
        self._send("XdndLeave", 0)
