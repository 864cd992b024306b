/*
 * Checks the desktop notifier against a private session bus that has a recording notification
 * service on it. Each test builds a bus and usually a recorder, then points a DesktopNotifier at
 * the bus address and calls notify. It then reads the recorded calls back as JSON and checks their
 * fields. Declaration order matters: destruction runs in reverse, so the notifier always goes
 * before the recorder and the bus it talks to.
 */
#include "platform/desktop_notification.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/session_bus.h"

namespace oravel::platform {
namespace {

// The recorded "replaces" field carries the id to be replaced. It is 0 for the first notification,
// then the id the service gave the first one, so the desktop updates one notification in place
// instead of stacking them.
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

// Two cases in separate scopes, so each bus and notifier is destroyed before the next starts. The
// first shows that a failed send leaves the notifier able to reach a service that appears later.
TEST(DesktopNotification, NothingHappensWithoutServiceOrBus) {
  {
    // A bus without a notification service: the call fails on the sending thread, silently.
    testing::SessionBus bus;
    DesktopNotifier notifier("Quarrion", bus.address());
    notifier.notify("Quarrion", "1 nouveau message");
    // Gives the failed first call time to happen before any service exists, so the second call
    // cannot be mistaken for it.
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
    // DBUS_SESSION_BUS_ADDRESS was just removed, so no address is given at all, and it stays unset
    // for the rest of this test process. Passing means only that construction, notify and
    // destruction return.
    DesktopNotifier none("Quarrion");
    none.notify("Quarrion", "1 nouveau message");
  }
}

TEST(DesktopNotification, DestructionDoesNotWaitForASilentService) {
  testing::SessionBus bus;
  testing::NotificationRecorder recorder(bus);
  // With the recorder paused, the notify call is still unanswered when the notifier goes out of
  // scope. The 4 s bound sits well below the 5 s the answer would take.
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

// The actions the notifier hands back, as the panel would take them.
class ChosenActions {
 public:
  // The lambda captures this, so a ChosenActions must outlive any notifier holding the callback.
  // Each test declares it before the notifier, so it is destroyed after. Each action is appended
  // under the lock and wakes every waiter.
  NotificationAction callback() {
    return [this](const std::string& tag, const std::string& action) {
      std::lock_guard lock(mutex_);
      chosen_.emplace_back(tag, action);
      arrived_.notify_all();
    };
  }
  // Waits up to `patience` for at least `count` actions.
  std::vector<std::pair<std::string, std::string>> waitFor(std::size_t count,
                                                           std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    // Returns on timeout too, with however many actions arrived, so a caller can check that an
    // action did not come.
    arrived_.wait_for(lock, patience, [&] { return chosen_.size() >= count; });
    return chosen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<std::string, std::string>> chosen_;
};

// Two actions, "default" and "read", each with a label, plus the tag that must come back with any
// action invoked on this notification.
DesktopNotification chatNotification(std::string tag) {
  return {"Quarrion", "élodie : Tu as vu ma carte ?", "file:///opt/Oravel%20Games/oravel.png",
          {{"default", "Lire"}, {"read", "Lire"}}, std::move(tag)};
}

TEST(DesktopNotification, CarriesTheIconAndTheActions) {
  testing::SessionBus bus;
  testing::NotificationRecorder recorder(bus);
  DesktopNotifier notifier("Quarrion", bus.address());
  notifier.notify(chatNotification("chat:u2"));
  const std::vector<nlohmann::json> calls = recorder.waitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Quarrion");
  EXPECT_EQ(calls[0]["body"], "élodie : Tu as vu ma carte ?");
  EXPECT_EQ(calls[0]["icon"], "file:///opt/Oravel%20Games/oravel.png");
  EXPECT_EQ(calls[0]["hints"]["image-path"], "file:///opt/Oravel%20Games/oravel.png");
  // Actions travel as one flat list, each key followed by its label.
  EXPECT_EQ(calls[0]["actions"], nlohmann::json({"default", "Lire", "read", "Lire"}));
}

TEST(DesktopNotification, AnActionOnTheNotificationShownComesBackWithItsTag) {
  testing::SessionBus bus;
  testing::NotificationRecorder recorder(bus);
  ChosenActions chosen;
  DesktopNotifier notifier("Quarrion", bus.address(), chosen.callback());
  notifier.notify(chatNotification("chat:u2"));
  // The id the service assigned, used below to invoke actions as a click on the desktop would.
  const std::uint32_t first = recorder.waitFor(1).at(0)["id"];
  recorder.invoke(first, "default");
  EXPECT_EQ(chosen.waitFor(1), (std::vector<std::pair<std::string, std::string>>{{"chat:u2", "default"}}));

  // The next notification replaces the first under the same id and speaks of something else.
  notifier.notify(chatNotification("invitations"));
  ASSERT_EQ(recorder.waitFor(2).size(), 2u);
  // The second notification reuses the first id, so an action on that id now reports the newer
  // tag, "invitations".
  recorder.invoke(first, "read");
  // An action on a notification the desktop never showed for us is not ours.
  recorder.invoke(first + 40, "default");
  // Waits for three actions but expects two. The 1.5 s timeout runs out, showing that the action
  // on an id never shown produced nothing.
  EXPECT_EQ(chosen.waitFor(3, std::chrono::milliseconds(1500)),
            (std::vector<std::pair<std::string, std::string>>{{"chat:u2", "default"}, {"invitations", "read"}}));
}

TEST(DesktopNotification, ASignalFromAnotherProgramIsNoAction) {
  testing::SessionBus bus;
  testing::NotificationRecorder recorder(bus);
  ChosenActions chosen;
  DesktopNotifier notifier("Quarrion", bus.address(), chosen.callback());
  notifier.notify(chatNotification("chat:u2"));
  const std::uint32_t id = recorder.waitFor(1).at(0)["id"];
  // Any program on the bus may send a signal that looks like the service's.
  ProcessStart forger;
  forger.executable = "/usr/bin/dbus-send";
  forger.arguments = {"dbus-send", "--bus=" + bus.address(), "--type=signal", "/org/freedesktop/Notifications",
                      "org.freedesktop.Notifications.ActionInvoked", "uint32:" + std::to_string(id),
                      "string:default"};
  forger.inheritStandardHandles = false;
  Process sent = Process::start(forger);
  const std::optional<ProcessExit> exit = sent.wait(std::chrono::seconds(20));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
  // Still empty after a 1 s wait: the forged signal reached no callback.
  EXPECT_TRUE(chosen.waitFor(1, std::chrono::milliseconds(1000)).empty());
}

TEST(DesktopNotification, TheNotificationShownIsWithdrawnAtTheEnd) {
  testing::SessionBus bus;
  // Declared before the notifier, so it is destroyed after it and can still record the close sent
  // during the notifier's destruction.
  testing::NotificationRecorder recorder(bus);
  {
    DesktopNotifier notifier("Quarrion", bus.address());
    notifier.notify(chatNotification("chat:u2"));
    ASSERT_EQ(recorder.waitFor(1).size(), 1u);
  }
  const std::vector<nlohmann::json> closed = recorder.waitForClosed(1);
  ASSERT_EQ(closed.size(), 1u);
  // The closed id must be the one the service gave the notification that was shown.
  EXPECT_EQ(closed[0]["id"], recorder.calls().at(0)["id"]);
}

// Spaces, each UTF-8 byte of a non-ASCII letter, and the reserved characters #, ? and % are
// percent-encoded. A relative or empty path has no file URI and gives an empty string.
TEST(DesktopNotification, FileUriOfAPath) {
  const struct {
    const char* path;
    const char* uri;
  } rows[] = {
      {"/opt/Oravel Games/oravel.png", "file:///opt/Oravel%20Games/oravel.png"},
      {"/home/élodie/oravel.png", "file:///home/%C3%A9lodie/oravel.png"},
      {"/a/b#c?d%e", "file:///a/b%23c%3Fd%25e"},
      {"relative/oravel.png", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(fileUriOf(row.path), row.uri) << row.path;
}

}  // namespace
}  // namespace oravel::platform
