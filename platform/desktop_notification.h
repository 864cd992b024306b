#pragma once
// Desktop notifications ("élodie : Tu as vu ma carte ?"): one at a time, a new one replacing the
// one shown before. Sent from a thread of its own so the caller never waits on the desktop; where
// there is no session bus or no notification service, nothing is shown.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace oravel::platform {

struct DesktopNotification {
  std::string title;
  std::string body;
  // The sender's icon: a "file://" URI or the name of a themed icon; empty for none.
  std::string icon;
  // Key and label of each action; the key "default" is the click on the notification itself.
  std::vector<std::pair<std::string, std::string>> actions;
  // Handed back with an action of this notification, to say what it was about.
  std::string tag;
};

// Called on the notifier's thread when the player chose an action of the notification shown:
// its tag and the action's key.
using NotificationAction = std::function<void(const std::string& tag, const std::string& action)>;

class DesktopNotifier {
 public:
  // appName names the sender to the desktop. busAddress empty: the session bus of this login
  // ($DBUS_SESSION_BUS_ADDRESS); when there is none, the notifier does nothing at all.
  explicit DesktopNotifier(std::string appName, std::string busAddress = {}, NotificationAction onAction = {});
  // Withdraws the notification still shown, then ends the sending thread; a notification still
  // in flight is abandoned.
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queues a notification; an earlier one not yet sent is dropped in its favour.
  void notify(DesktopNotification notification);
  void notify(std::string title, std::string body);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "file:///opt/Oravel%20Games/oravel.png" for an absolute path; "" for any other.
std::string fileUriOf(const std::string& path);

}  // namespace oravel::platform
