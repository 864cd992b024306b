// Freedesktop notifications over D-Bus (org.freedesktop.Notifications). The thread keeps one
// private connection, the id of the notification shown (which the next one replaces, and which is
// closed at exit) and listens for the actions the player chooses on it.
#include "platform/desktop_notification.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/dbus_connection_posix.h"

namespace oravel::platform {

namespace {

using dbus::Connection;
using dbus::Message;
using dbus::Pending;
using Clock = std::chrono::steady_clock;

// How long the desktop may take to answer one notification.
constexpr auto answerTime = std::chrono::seconds(5);
// Once the notifier is ending, how much longer it waits for the answer to a notification already
// sent, so that it can take that notification down again.
constexpr auto answerTimeWhileEnding = std::chrono::seconds(2);
// How often the thread looks for the player's actions while a notification is shown.
constexpr auto listenRound = std::chrono::milliseconds(100);
constexpr int expireDefault = -1;
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";

bool appendActions(DBusMessageIter* arguments, const DesktopNotification& notification) {
  DBusMessageIter actions;
  if (!dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, "s", &actions)) return false;
  for (const auto& [key, label] : notification.actions) {
    const char* keyText = key.c_str();
    const char* labelText = label.c_str();
    if (!dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &keyText) ||
        !dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &labelText))
      return false;
  }
  return dbus_message_iter_close_container(arguments, &actions);
}

// The icon also goes as the "image-path" hint, which some desktops show instead of app_icon.
bool appendHints(DBusMessageIter* arguments, const DesktopNotification& notification) {
  DBusMessageIter hints;
  if (!dbus_message_iter_open_container(arguments, DBUS_TYPE_ARRAY, "{sv}", &hints)) return false;
  if (!notification.icon.empty()) {
    DBusMessageIter entry, variant;
    const char* key = "image-path";
    const char* value = notification.icon.c_str();
    if (!dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) ||
        !dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant) ||
        !dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value) ||
        !dbus_message_iter_close_container(&entry, &variant) || !dbus_message_iter_close_container(&hints, &entry))
      return false;
  }
  return dbus_message_iter_close_container(arguments, &hints);
}

Message notifyCall(const std::string& appName, std::uint32_t replaces, const DesktopNotification& notification) {
  Message message(dbus_message_new_method_call(service, objectPath, service, "Notify"));
  if (!message) return nullptr;
  DBusMessageIter arguments;
  dbus_message_iter_init_append(message.get(), &arguments);
  const char* app = appName.c_str();
  const char* icon = notification.icon.c_str();
  const char* title = notification.title.c_str();
  const char* body = notification.body.c_str();
  const dbus_uint32_t replacesId = replaces;
  const dbus_int32_t expire = expireDefault;
  const bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &app) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &replacesId) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &icon) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &body) &&
                     appendActions(&arguments, notification) && appendHints(&arguments, notification) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &expire);
  return built ? std::move(message) : nullptr;
}

// Asks the desktop to take a notification down; no answer is awaited.
void closeNotification(DBusConnection* connection, std::uint32_t id) {
  Message message(dbus_message_new_method_call(service, objectPath, service, "CloseNotification"));
  const dbus_uint32_t shown = id;
  if (!message || !dbus_message_append_args(message.get(), DBUS_TYPE_UINT32, &shown, DBUS_TYPE_INVALID)) return;
  dbus_message_set_no_reply(message.get(), TRUE);
  dbus_connection_send(connection, message.get(), nullptr);
  dbus_connection_flush(connection);
}

// Only the notification service's own signals are delivered to this connection.
bool listenToService(DBusConnection* connection) {
  const std::string rule = std::string("type='signal',sender='") + service + "',interface='" + service +
                           "',path='" + objectPath + "'";
  DBusError error;
  dbus_error_init(&error);
  dbus_bus_add_match(connection, rule.c_str(), &error);
  const bool added = !dbus_error_is_set(&error);
  dbus_error_free(&error);
  return added;
}

}  // namespace

std::string fileUriOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '/' || byte == '-' || byte == '_' || byte == '.' || byte == '~';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 15];
    }
  }
  return uri;
}

struct DesktopNotifier::Impl {
  std::string appName;
  std::string address;
  NotificationAction onAction;
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<DesktopNotification> next;
  bool stopping = false;
  std::thread thread;

  // The notification on the desktop, as the notifier's thread knows it.
  struct Shown {
    std::uint32_t id = 0;  // 0: none
    std::string tag;
    std::string sender;  // unique bus name of the service that took it
  };

  bool stopRequested() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Sends one notification; the id the desktop gave it and the service's bus name, or nothing.
  std::optional<std::pair<std::uint32_t, std::string>> send(DBusConnection* connection, std::uint32_t replaces,
                                                            const DesktopNotification& notification) {
    Message call = notifyCall(appName, replaces, notification);
    if (!call) return std::nullopt;
    DBusPendingCall* raw = nullptr;
    if (!dbus_connection_send_with_reply(connection, call.get(), &raw, DBUS_TIMEOUT_INFINITE) || raw == nullptr)
      return std::nullopt;
    Pending pending(raw);
    // Short rounds, so that the destructor never waits long for a slow desktop. Dispatching
    // completes the pending call.
    auto deadline = Clock::now() + answerTime;
    bool ending = false;
    while (!dbus_pending_call_get_completed(pending.get())) {
      if (!ending && stopRequested()) {
        ending = true;
        deadline = std::min(deadline, Clock::now() + answerTimeWhileEnding);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      if (!dbus_connection_read_write_dispatch(connection, 100)) return std::nullopt;  // disconnected
    }
    Message reply(dbus_pending_call_steal_reply(pending.get()));
    dbus_uint32_t id = 0;
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID))
      return std::nullopt;
    const char* sender = dbus_message_get_sender(reply.get());
    return std::pair<std::uint32_t, std::string>{id, sender != nullptr ? sender : ""};
  }

  // Takes the signals received so far: an action on the notification shown goes to onAction, its
  // closing forgets it. Signals from anyone but the service that took it are ignored.
  void takeSignals(DBusConnection* connection, Shown& shown) {
    if (!dbus_connection_read_write(connection, 0)) return;
    while (DBusMessage* raw = dbus_connection_pop_message(connection)) {
      Message message(raw);
      if (dbus_message_get_type(message.get()) != DBUS_MESSAGE_TYPE_SIGNAL || shown.id == 0) continue;
      const char* sender = dbus_message_get_sender(message.get());
      if (sender == nullptr || shown.sender != sender) continue;
      dbus_uint32_t id = 0;
      if (dbus_message_is_signal(message.get(), service, "ActionInvoked")) {
        const char* key = nullptr;
        if (!dbus_message_get_args(message.get(), nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key,
                                   DBUS_TYPE_INVALID) ||
            id != shown.id)
          continue;
        if (onAction) onAction(shown.tag, key);
      } else if (dbus_message_is_signal(message.get(), service, "NotificationClosed")) {
        dbus_uint32_t reason = 0;
        if (dbus_message_get_args(message.get(), nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason,
                                  DBUS_TYPE_INVALID) &&
            id == shown.id)
          shown = {};
      }
    }
  }

  void run() {
    Connection connection;
    Shown shown;
    for (;;) {
      std::optional<DesktopNotification> notification;
      {
        std::unique_lock lock(mutex);
        const auto due = [&] { return stopping || next.has_value(); };
        if (connection && shown.id != 0)
          wake.wait_for(lock, listenRound, due);
        else
          wake.wait(lock, due);
        if (stopping) break;
        notification = std::move(next);
        next.reset();
      }
      if (connection && !dbus_connection_get_is_connected(connection.get())) {
        connection.reset();
        shown = {};
      }
      if (connection) takeSignals(connection.get(), shown);
      if (!notification) continue;
      if (!connection) {
        connection = dbus::connect(address);
        if (connection && !listenToService(connection.get())) connection.reset();
      }
      if (!connection) continue;
      if (const auto sent = send(connection.get(), shown.id, *notification))
        shown = {sent->first, std::move(notification->tag), sent->second};
    }
    // Nothing the launcher said stays on the desktop once it has ended.
    if (connection && shown.id != 0 && dbus_connection_get_is_connected(connection.get()))
      closeNotification(connection.get(), shown.id);
  }
};

DesktopNotifier::DesktopNotifier(std::string appName, std::string busAddress, NotificationAction onAction) {
  busAddress = dbus::busAddressOr(std::move(busAddress));
  // No bus: no thread, and never an attempt to start one (libdbus would otherwise try autolaunch).
  if (busAddress.empty()) return;
  impl_ = std::make_unique<Impl>();
  impl_->appName = std::move(appName);
  impl_->address = std::move(busAddress);
  impl_->onAction = std::move(onAction);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

DesktopNotifier::~DesktopNotifier() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

void DesktopNotifier::notify(DesktopNotification notification) {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->next = std::move(notification);
  }
  impl_->wake.notify_all();
}

void DesktopNotifier::notify(std::string title, std::string body) {
  notify(DesktopNotification{std::move(title), std::move(body), {}, {}, {}});
}

}  // namespace oravel::platform
