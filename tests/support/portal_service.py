#!/usr/bin/python3
# Stand-in for the desktop portal's file chooser: owns org.freedesktop.portal.Desktop on the bus
# given first, appends one JSON line per call to the file given second (OpenFile with its options,
# Close of a request), writes the file named third once ready, and answers each OpenFile with the
# JSON document of the file named fourth ({"response": 0, "uris": [...]}), or never when it is absent.
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

address, record, ready, answer = sys.argv[1:5]


def write(entry):
    with open(record, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        write({"call": "Close", "path": self.__dbus_object_path__})


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        token = str(options.get("handle_token", "request"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        filters = [[str(name), [[int(kind), str(pattern)] for kind, pattern in patterns]]
                   for name, patterns in options.get("filters", [])]
        write({"call": "OpenFile", "parent": str(parent), "title": str(title), "path": path,
               "directory": bool(options.get("directory", False)), "multiple": bool(options.get("multiple", False)),
               "filters": filters})
        if os.path.exists(answer):
            with open(answer, encoding="utf-8") as given:
                reply = json.load(given)
            results = {"uris": dbus.Array(reply.get("uris", []), signature="s")}
            GLib.timeout_add(50, lambda: request.Response(dbus.UInt32(reply["response"]),
                                                          dbus.Dictionary(results, signature="sv")) and False)
        return dbus.ObjectPath(path)


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
portal = Portal(bus)
open(ready, "w").close()
GLib.MainLoop().run()
