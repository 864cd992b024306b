/*
 * Resolves which D-Bus bus to use and opens a private, registered connection to it.
 */
#include "platform/dbus_connection_posix.h"

#include <cstdlib>

namespace oravel::platform::dbus {

std::string busAddressOr(std::string address) {
  if (address.empty()) {
    // Only an empty address falls back to the session bus variable; when it is unset the result
    // stays empty.
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (session != nullptr) address = session;
  }
  if (!address.empty()) dbus_threads_init_default();
  return address;
}

Connection connect(const std::string& address) {
  DBusError error;
  dbus_error_init(&error);
  Connection connection(dbus_connection_open_private(address.c_str(), &error));
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  // Registration gives the connection its unique name; on failure the owner closes it on return.
  if (!dbus_bus_register(connection.get(), &error)) {
    dbus_error_free(&error);
    return nullptr;
  }
  return connection;
}

}  // namespace oravel::platform::dbus
