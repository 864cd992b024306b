#!/usr/bin/python3
# Stand-in for the desktop's notification service: owns org.freedesktop.Notifications on the bus
# given as first argument and appends one JSON line per Notify call to the file given second.
# Writes the file named third once the name is owned.
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

address, record, ready = sys.argv[1:4]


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
                                  "id": ident}) + "\n")
        return dbus.UInt32(ident)

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "oravel", "1", "1.2")


DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
service = Notifications(bus)
open(ready, "w").close()
GLib.MainLoop().run()
