// Freedesktop notifications over D-Bus (org.freedesktop.Notifications.Notify). The thread keeps
// one private connection and the id of the last notification, which the next one replaces.
#include "platform/desktop_notification.h"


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
constexpr int expireDefault = -1;

struct Notification {
  std::string title;
  std::string body;
};

Message notifyCall(const std::string& appName, std::uint32_t replaces, const Notification& notification) {
  Message message(dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify"));
  if (!message) return nullptr;
  DBusMessageIter arguments;
  dbus_message_iter_init_append(message.get(), &arguments);
  const char* app = appName.c_str();
  const char* icon = "";
  const char* title = notification.title.c_str();
  const char* body = notification.body.c_str();
  const dbus_uint32_t replacesId = replaces;
  const dbus_int32_t expire = expireDefault;
  DBusMessageIter actions;
  DBusMessageIter hints;
  const bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &app) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &replacesId) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &icon) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &title) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &body) &&
                     dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &actions) &&
                     dbus_message_iter_close_container(&arguments, &actions) &&
                     dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
                     dbus_message_iter_close_container(&arguments, &hints) &&
                     dbus_message_iter_append_basic(&arguments, DBUS_TYPE_INT32, &expire);
  return built ? std::move(message) : nullptr;
}

}  // namespace

struct DesktopNotifier::Impl {
  std::string appName;
  std::string address;
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Notification> next;
  bool stopping = false;
  std::thread thread;

  bool stopRequested() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Sends one notification and returns the id the desktop gave it, or nothing.
  std::optional<std::uint32_t> send(DBusConnection* connection, std::uint32_t replaces,
                                    const Notification& notification) {
    Message call = notifyCall(appName, replaces, notification);
    if (!call) return std::nullopt;
    DBusPendingCall* raw = nullptr;
    if (!dbus_connection_send_with_reply(connection, call.get(), &raw, DBUS_TIMEOUT_INFINITE) || raw == nullptr)
      return std::nullopt;
    Pending pending(raw);
    // Short rounds, so that the destructor never waits for a slow desktop. Dispatching completes
    // the pending call.
    const auto deadline = Clock::now() + answerTime;
    while (!dbus_pending_call_get_completed(pending.get())) {
      if (stopRequested() || Clock::now() >= deadline) return std::nullopt;
      if (!dbus_connection_read_write_dispatch(connection, 100)) return std::nullopt;  // disconnected
    }
    Message reply(dbus_pending_call_steal_reply(pending.get()));
    dbus_uint32_t id = 0;
    if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID))
      return std::nullopt;
    return id;
  }

  void run() {
    Connection connection;
    std::uint32_t lastId = 0;
    for (;;) {
      Notification notification;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || next.has_value(); });
        if (stopping) return;
        notification = std::move(*next);
        next.reset();
      }
      if (connection && !dbus_connection_get_is_connected(connection.get())) connection.reset();
      if (!connection) connection = dbus::connect(address);
      if (!connection) continue;
      if (const std::optional<std::uint32_t> id = send(connection.get(), lastId, notification)) lastId = *id;
    }
  }
};

DesktopNotifier::DesktopNotifier(std::string appName, std::string busAddress) {
  busAddress = dbus::busAddressOr(std::move(busAddress));
  // No bus: no thread, and never an attempt to start one (libdbus would otherwise try autolaunch).
  if (busAddress.empty()) return;
  impl_ = std::make_unique<Impl>();
  impl_->appName = std::move(appName);
  impl_->address = std::move(busAddress);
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

void DesktopNotifier::notify(std::string title, std::string body) {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->next = Notification{std::move(title), std::move(body)};
  }
  impl_->wake.notify_all();
}

}  // namespace oravel::platform
