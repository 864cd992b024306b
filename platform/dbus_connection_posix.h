#pragma once
// Owned libdbus handles and the one way this layer opens a private bus connection; shared by the
// notification and file-chooser implementations.
#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace oravel::platform::dbus {

struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Dropping a call still waiting cancels it.
struct PendingUnref {
  void operator()(DBusPendingCall* pending) const {
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
};
using Pending = std::unique_ptr<DBusPendingCall, PendingUnref>;

// The given address, else the login's session bus; empty when there is none (libdbus is then never
// asked to start one). Initialises libdbus's thread support when there is a bus.
std::string busAddressOr(std::string address);

// A private, registered connection that does not end the process when the bus goes away; null
// when the bus cannot be reached.
Connection connect(const std::string& address);

}  // namespace oravel::platform::dbus
