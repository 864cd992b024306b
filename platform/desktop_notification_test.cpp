#include "platform/desktop_notification.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/session_bus.h"

namespace oravel::platform {
namespace {

TEST(DesktopNotification, EachNotificationReplacesTheOneBefore) {
  testing::SessionBus bus;
  testing::NotificationRecorder recorder(bus);
  DesktopNotifier notifier("Quarrion", bus.address());
  notifier.notify("Quarrion", "1 nouveau message");
  std::vector<nlohmann::json> calls = recorder.waitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["app"], "Quarrion");
  EXPECT_EQ(calls[0]["summary"], "Quarrion");
  EXPECT_EQ(calls[0]["body"], "1 nouveau message");
  EXPECT_EQ(calls[0]["replaces"], 0);

  notifier.notify("Quarrion", "3 nouveaux messages");
  calls = recorder.waitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["body"], "3 nouveaux messages");
  EXPECT_EQ(calls[1]["replaces"], calls[0]["id"]) << "the second notification takes the place of the first";
}

TEST(DesktopNotification, NothingHappensWithoutServiceOrBus) {
  {
    // A bus without a notification service: the call fails on the sending thread, silently.
    testing::SessionBus bus;
    DesktopNotifier notifier("Quarrion", bus.address());
    notifier.notify("Quarrion", "1 nouveau message");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A service that appears later is used by the next notification.
    testing::NotificationRecorder recorder(bus);
    notifier.notify("Quarrion", "2 nouveaux messages");
    const std::vector<nlohmann::json> calls = recorder.waitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["body"], "2 nouveaux messages");
  }
  {
    // A bus address nobody listens on, and no bus at all: notify and destruction return.
    DesktopNotifier gone("Quarrion", "unix:path=/nonexistent/oravel-bus");
    gone.notify("Quarrion", "1 nouveau message");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    DesktopNotifier none("Quarrion");
    none.notify("Quarrion", "1 nouveau message");
  }
}

TEST(DesktopNotification, DestructionDoesNotWaitForASilentService) {
  testing::SessionBus bus;
  testing::NotificationRecorder recorder(bus);
  recorder.pause();
  const auto start = std::chrono::steady_clock::now();
  {
    DesktopNotifier notifier("Quarrion", bus.address());
    notifier.notify("Quarrion", "1 nouveau message");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The answer would take 5 s; the destructor leaves after at most one short round.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace oravel::platform
