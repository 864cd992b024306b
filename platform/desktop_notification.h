#pragma once
// Desktop notifications ("3 nouveaux messages"): one at a time, a new one replacing the one shown
// before. Sent from a thread of its own so the caller never waits on the desktop; where there is
// no session bus or no notification service, nothing is shown.
#include <memory>
#include <string>

namespace oravel::platform {

class DesktopNotifier {
 public:
  // appName names the sender to the desktop. busAddress empty: the session bus of this login
  // ($DBUS_SESSION_BUS_ADDRESS); when there is none, the notifier does nothing at all.
  explicit DesktopNotifier(std::string appName, std::string busAddress = {});
  // Ends the sending thread; a notification still in flight is abandoned.
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queues a notification; an earlier one not yet sent is dropped in its favour.
  void notify(std::string title, std::string body);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace oravel::platform
