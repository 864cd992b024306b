#!/usr/bin/python3
# Stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the bus
# given as first argument and appends one JSON line per Notify call to the file given second, and
# one per CloseNotification call to the same name + ".closed". Writes the file named third once
# the name is owned. While running, a JSON file named as the record + ".invoke" ({"id", "action"})
# makes it emit ActionInvoked for that notification, as a click would; the file is then removed.
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

address, record, ready = sys.argv[1:4]


def plain(value):
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return str(value)


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire):
        if replaces:
            ident = int(replaces)
        else:
            self.last += 1
            ident = self.last
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app": str(app), "replaces": int(replaces), "icon": str(icon),
                                  "summary": str(summary), "body": str(body), "expire": int(expire),
                                  "actions": [str(action) for action in actions],
                                  "hints": {str(key): plain(value) for key, value in hints.items()},
                                  "id": ident}) + "\n")
        return dbus.UInt32(ident)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
    def CloseNotification(self, ident):
        with open(record + ".closed", "a", encoding="utf-8") as out:
            out.write(json.dumps({"id": int(ident)}) + "\n")
        self.NotificationClosed(ident, dbus.UInt32(3))

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, ident, action):
        pass

    @dbus.service.signal("org.freedesktop.Notifications", signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "oravel", "1", "1.2")


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
service = Notifications(bus)


def invoke_requested():
    request = record + ".invoke"
    if os.path.exists(request):
        with open(request, encoding="utf-8") as given:
            wanted = json.load(given)
        os.remove(request)
        service.ActionInvoked(dbus.UInt32(wanted["id"]), wanted["action"])
    return True


GLib.timeout_add(50, invoke_requested)
open(ready, "w").close()
GLib.MainLoop().run()
