#pragma once
// A private D-Bus session bus for one test (dbus-daemon on a socket in a temporary folder), and
// the recording stand-in for the desktop's notification service. Both stop with their owner.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "tests/support/temp_folder.h"

namespace oravel::testing {

class SessionBus {
 public:
  // Throws std::runtime_error when dbus-daemon cannot be started.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // "unix:path=…", for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempFolder folder_{"session-bus"};
  std::string address_;
  platform::Process daemon_;
};

// Owns org.freedesktop.Notifications on a bus and records every Notify call.
class NotificationRecorder {
 public:
  explicit NotificationRecorder(const SessionBus& bus);
  ~NotificationRecorder();
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  // The calls so far, each {"app", "replaces", "icon", "summary", "body", "expire", "actions",
  // "hints", "id"}.
  std::vector<nlohmann::json> calls() const;
  // The CloseNotification calls so far, each {"id"}.
  std::vector<nlohmann::json> closed() const;
  std::vector<nlohmann::json> waitForClosed(std::size_t count) const;
  // Emits ActionInvoked for notification `id`, as the player's click on `action` would; returns
  // once the service took the request.
  void invoke(std::uint32_t id, const std::string& action) const;
  // Stops the service where it stands: calls reach it and are never answered.
  void pause();
  // Waits up to 20 s for at least `count` calls.
  std::vector<nlohmann::json> waitFor(std::size_t count) const;

 private:
  TempFolder folder_{"notifications"};
  platform::Process service_;
};

// Owns org.freedesktop.portal.Desktop on a bus with a file chooser that records every call and
// answers what answer() said, or never.
class PortalStandIn {
 public:
  explicit PortalStandIn(const SessionBus& bus);
  ~PortalStandIn();
  PortalStandIn(const PortalStandIn&) = delete;
  PortalStandIn& operator=(const PortalStandIn&) = delete;

  // The Response of the next requests: 0 with these URIs, or 1 (cancelled) when response is 1.
  void answer(int response, const std::vector<std::string>& uris) const;
  // The calls so far: {"call": "OpenFile", "parent", "title", "path", "directory", "multiple", "filters"} or
  // {"call": "Close", "path"}.
  std::vector<nlohmann::json> calls() const;
  std::vector<nlohmann::json> waitFor(std::size_t count) const;

 private:
  TempFolder folder_{"portal"};
  platform::Process service_;
};

}  // namespace oravel::testing
