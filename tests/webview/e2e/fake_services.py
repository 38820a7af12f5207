"""Stand-ins on the test's session bus: a notification server that records each
Notify call, and the desktop portal's Settings interface with a colour scheme the
test can change.

Usage: fake_services.py notifications LOG | portal SCHEME"""

import json
import sys

from gi.repository import Gio, GLib

NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>"""

PORTAL_XML = """<node><interface name="org.freedesktop.portal.Settings">
<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
<signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
<property name="version" type="u" access="read"/>
</interface><interface name="org.ovik.Test"><method name="SetColorScheme"><arg type="u" direction="in"/></method>
</interface></node>"""


def serve(bus_name, path, xml, handler):
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(xml)

    def on_bus(connection, _name):
        for iface in node.interfaces:
            connection.register_object(path, iface, handler, None, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, None)
    loop.run()


def notifications(log):
    count = [0]

    def handler(connection, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "sound"],)))
            return
        app, _replaces, _icon, summary, body, _actions, hints, _timeout = params.unpack()
        with open(log, "a") as f:
            f.write(json.dumps({"app": app, "summary": summary, "body": body, "hints": hints}) + "\n")
        count[0] += 1
        invocation.return_value(GLib.Variant("(u)", (count[0],)))

    serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFY_XML, handler)


def portal(scheme):
    state = {"scheme": int(scheme)}

    def handler(connection, sender, path, iface, method, params, invocation):
        if method in ("Read", "ReadOne"):
            ns, key = params.unpack()
            if ns == "org.freedesktop.appearance" and key == "color-scheme":
                value = GLib.Variant("u", state["scheme"])
                if method == "Read":
                    value = GLib.Variant("v", value)
                invocation.return_value(GLib.Variant("(v)", (value,)))
            else:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        elif method == "SetColorScheme":
            state["scheme"] = params.unpack()[0]
            connection.emit_signal(None, path, "org.freedesktop.portal.Settings", "SettingChanged",
                                   GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme",
                                                          GLib.Variant("u", state["scheme"]))))
            invocation.return_value(None)

    serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL_XML, handler)


if __name__ == "__main__":
    if sys.argv[1] == "notifications":
        notifications(sys.argv[2])
    else:
        portal(sys.argv[2])
