/*
 * Tests FileChooser through its two answering paths: a shell script named zenity placed first in
 * PATH, and a desktop portal on a private session bus. Each fixture opens a dialog with a callback
 * and waits on a condition variable until that callback stores a path, so a test works whether the
 * answer arrives from another thread or during the chooser's destruction. The zenity tests read
 * back the arguments and process id the script wrote, and the portal tests read back the calls the
 * portal recorded. A cancelled, refused or unusable answer always reaches the callback as an empty
 * string, and pathOfFileUri is checked on its own against a table of URIs.
 */
#include "platform/file_chooser.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/session_bus.h"
#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {

// A zenity stand-in first in PATH: it records its arguments and its process id, then answers
// what the test put in its answer file, or waits for ever when there is none.
class StandInZenity : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder / "bin");
    const std::filesystem::path script = folder / "bin" / "zenity";
    // The script writes its own pid and its arguments one per line, then prints the answer file
    // and exits with the number in the status file, or 0 when that file is absent.
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo $$ > '" << (folder / "pid").string() << "'\n"
                             "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '"
                          << (folder / "arguments").string() << "'\n"
                             "answer='" << (folder / "answer").string() << "'\n"
                             "[ -f \"$answer\" ] || sleep 1000\n"
                             "cat \"$answer\"\n"
                             "exit \"$(cat '" << (folder / "status").string() << "' 2>/dev/null || echo 0)\"\n";
    // owner_all gives the execute bit the shell needs to run the script by name through PATH.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The old PATH is kept for TearDown, and the script folder goes first so it is found before
    // any other zenity; /usr/bin:/bin is used when PATH was unset.
    if (const char* path = std::getenv("PATH")) savedPath = path;
    ::setenv("PATH", ((folder / "bin").string() + ":" + savedPath.value_or("/usr/bin:/bin")).c_str(), 1);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedBus = bus;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no portal: zenity answers
  }
  void TearDown() override {
    if (savedPath) ::setenv("PATH", savedPath->c_str(), 1);
    if (savedBus) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
  }

  // The status is written before the answer, so once the script sees the answer file its exit
  // status is already there; each temporary ofstream is flushed and closed at the end of its
  // statement.
  void answer(const std::string& text, int status = 0) {
    std::ofstream(folder / "status") << status;
    std::ofstream(folder / "answer") << text;
  }

  std::vector<std::string> arguments() {
    std::vector<std::string> lines;
    std::ifstream file(folder / "arguments");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // Opens a dialog and waits for its answer.
  std::optional<std::string> choose(FileChooser& chooser, ChooserRequest request) {
    // nullopt means open refused the request, while an empty string means the callback ran with no
    // path; the tests tell the two apart.
    if (!chooser.open(std::move(request), [this](const std::string& path) { deliver(path); })) return std::nullopt;
    std::unique_lock lock(mutex);
    // The predicate covers a callback that ran before this wait began, and spurious wakeups; after
    // 30 seconds without an answer the result is nullopt.
    if (!answered.wait_for(lock, std::chrono::seconds(30), [this] { return result.has_value(); })) return std::nullopt;
    // Clears result so the next choose on the same fixture waits for a fresh answer.
    return std::exchange(result, std::nullopt);
  }

  void deliver(const std::string& path) {
    // Stored and signalled under the mutex so the waiting thread cannot miss the notification
    // between its check and its sleep.
    std::lock_guard lock(mutex);
    result = path;
    answered.notify_all();
  }

  // The third field false asks for a file; true adds --directory, as FolderChoice shows.
  static ChooserRequest pictures() {
    return {"Choisir une image", {{"Images PNG, JPEG, WebP", {"png", "jpg", "jpeg", "webp"}}}, false};
  }

  testing::TempFolder folder{"file-chooser"};
  std::optional<std::string> savedPath, savedBus;
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<std::string> result;
};

TEST_F(StandInZenity, ChosenPictureWithTheFilters) {
  // The script's trailing newline is stripped; the space and the accented letter come through
  // unchanged.
  answer("/home/joueur/Images/chat é.png\n");
  FileChooser chooser;
  EXPECT_EQ(choose(chooser, pictures()), "/home/joueur/Images/chat é.png");
  // A filter becomes its label, " | ", then one *.ext pattern per extension separated by spaces; a
  // file request carries no --directory.
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Choisir une image",
                                                    "--file-filter=Images PNG, JPEG, WebP | *.png *.jpg *.jpeg *.webp"}));
  EXPECT_FALSE(chooser.busy());
}

TEST_F(StandInZenity, FolderChoice) {
  answer("/srv/jeux\n");
  FileChooser chooser;
  EXPECT_EQ(choose(chooser, {"Nouveau dossier d’installation", {}, true}), "/srv/jeux");
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Nouveau dossier d’installation",
                                                    "--directory"}));
}

TEST_F(StandInZenity, TheDialogBelongsToTheParentWindow) {
  answer("/home/joueur/Images/carte.png\n");
  FileChooser chooser;
  ChooserRequest request = pictures();
  request.parentWindow = 0x3a00007;
  EXPECT_EQ(choose(chooser, request), "/home/joueur/Images/carte.png");
  // The window number 0x3a00007 reaches --attach in decimal, 60817415, and --modal and --attach
  // come before the filter.
  EXPECT_EQ(arguments(), (std::vector<std::string>{"--file-selection", "--title=Choisir une image", "--modal",
                                                    "--attach=60817415",
                                                    "--file-filter=Images PNG, JPEG, WebP | *.png *.jpg *.jpeg *.webp"}));
}

TEST_F(StandInZenity, CancelledOrUnusableAnswersGiveNoPath) {
  const struct {
    const char* text;
    int status;
  } rows[] = {{"", 1}, {"/tmp/x.png\n", 1}, {"relative.png\n", 0}, {"/a\n/b\n", 0}, {"", 0}};
  for (const auto& row : rows) {
    answer(row.text, row.status);
    FileChooser chooser;
    EXPECT_EQ(choose(chooser, pictures()), "") << row.text << " " << row.status;
  }
}

TEST_F(StandInZenity, OneDialogAtATimeAndTheOwnerEndsIt) {
  // Held in an optional so reset can destroy the chooser while its dialog is still waiting.
  std::optional<FileChooser> chooser(std::in_place);
  ASSERT_TRUE(chooser->open(pictures(), [this](const std::string& path) { deliver(path); }));
  EXPECT_TRUE(chooser->busy());
  // While busy, a second open is refused and its callback must never run.
  EXPECT_FALSE(chooser->open(pictures(), [](const std::string&) { ADD_FAILURE() << "second dialog answered"; }));
  // The shell creates the file before it writes the number: wait for the number.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int pid = 0;
  // Reading fails until the shell has written a whole number, so the loop polls every 20 ms up to
  // the deadline.
  while (!(std::ifstream(folder / "pid") >> pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(pid, 0);
  chooser.reset();  // the dialog is still open
  std::lock_guard lock(mutex);
  // Checked right after reset without waiting: the destructor is expected to have run the callback
  // before it returns.
  EXPECT_EQ(result, "") << "the callback still runs, with no path";
  // kill with signal 0 sends nothing and only checks whether the process exists.
  EXPECT_NE(::kill(pid, 0), 0) << "the dialog process is gone";
}

TEST_F(StandInZenity, NoChooserAtAllAnswersAtOnceWithNoPath) {
  ::setenv("PATH", (folder / "empty").string().c_str(), 1);
  FileChooser chooser;
  EXPECT_EQ(choose(chooser, pictures()), "");
}

TEST(FileUri, LocalFilesOnly) {
  const struct {
    const char* uri;
    const char* path;
  } rows[] = {
      {"file:///home/a%20b/x.png", "/home/a b/x.png"},
      {"file://localhost/tmp/%C3%A9.jpg", "/tmp/é.jpg"},
      {"file:///tmp/plain.webp", "/tmp/plain.webp"},
      {"file://server/share/x.png", ""},
      {"https://example.com/x.png", ""},
      {"file:///tmp/%zz", ""},
      {"file:///tmp/%00x", ""},
      {"file:///tmp/%4", ""},
      {"", ""},
  };
  // Only file URIs with an empty or localhost host are accepted; escapes decode as bytes, so
  // %C3%A9 gives é, while a bad hex pair, a cut-short escape or an encoded NUL gives an empty
  // path.
  for (const auto& row : rows) EXPECT_EQ(pathOfFileUri(row.uri), row.path) << row.uri;
}

}  // namespace
}  // namespace oravel::platform

namespace oravel::platform {
namespace {

// The desktop portal on a private bus; zenity is out of reach, so only the portal can answer.
class PortalChooser : public ::testing::Test {
 protected:
  // With no zenity reachable, any answer must come from the portal on the private bus.
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) savedPath = path;
    ::setenv("PATH", (folder / "empty").string().c_str(), 1);
  }
  void TearDown() override {
    if (savedPath) ::setenv("PATH", savedPath->c_str(), 1);
  }

  std::optional<std::string> choose(FileChooser& chooser, ChooserRequest request) {
    if (!chooser.open(std::move(request), [this](const std::string& path) { deliver(path); })) return std::nullopt;
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, std::chrono::seconds(30), [this] { return result.has_value(); })) return std::nullopt;
    return std::exchange(result, std::nullopt);
  }

  void deliver(const std::string& path) {
    std::lock_guard lock(mutex);
    result = path;
    answered.notify_all();
  }

  testing::TempFolder folder{"portal-chooser"};
  testing::SessionBus bus;
  // Declared after bus, so the bus exists when the portal is built and is destroyed after it.
  testing::PortalStandIn portal{bus};
  std::optional<std::string> savedPath;
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<std::string> result;
};

TEST_F(PortalChooser, AnswersWithTheChosenFileAndPassesTheFilters) {
  portal.answer(0, {"file:///home/joueur/Images/chat%20%C3%A9.png"});
  FileChooser chooser(bus.address());
  EXPECT_EQ(choose(chooser, {"Choisir une image", {{"Images PNG, JPEG, WebP", {"png", "jpg", "jpeg", "webp"}}}, false}),
            "/home/joueur/Images/chat é.png");
  const std::vector<nlohmann::json> calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  // No parentWindow set gives an empty parent string.
  EXPECT_EQ(calls[0]["parent"], "") << "no window known, no parent named";
  EXPECT_EQ(calls[0]["title"], "Choisir une image");
  EXPECT_EQ(calls[0]["directory"], false);
  EXPECT_EQ(calls[0]["multiple"], false);
  // Each extension becomes a *.ext pattern paired with kind 0, grouped under the filter's label.
  EXPECT_EQ(calls[0]["filters"],
            nlohmann::json::parse(R"([["Images PNG, JPEG, WebP", [[0, "*.png"], [0, "*.jpg"], [0, "*.jpeg"], [0, "*.webp"]]]])"));

  // The same chooser serves a second request once the first has answered; the recorded calls
  // accumulate, so the folder request is at index 1.
  portal.answer(0, {"file:///srv/jeux"});
  EXPECT_EQ(choose(chooser, {"Nouveau dossier d’installation", {}, true}), "/srv/jeux");
  EXPECT_EQ(portal.calls().at(1)["directory"], true);
}

TEST_F(PortalChooser, TheDialogBelongsToTheParentWindow) {
  const struct {
    std::uint64_t window;
    const char* parent;
  } rows[] = {{0x3a00007, "x11:3a00007"}, {0xffffffff, "x11:ffffffff"}, {1, "x11:1"}};
  FileChooser chooser(bus.address());
  for (const auto& row : rows) {
    portal.answer(0, {"file:///srv/jeux"});
    ChooserRequest request{"Nouveau dossier d’installation", {}, true};
    request.parentWindow = row.window;
    EXPECT_EQ(choose(chooser, request), "/srv/jeux");
    EXPECT_EQ(portal.calls().back()["parent"], row.parent);
  }
}

TEST_F(PortalChooser, CancelledOrForeignAnswersGiveNoPath) {
  FileChooser chooser(bus.address());
  // A nonzero response is a cancel; a non-file URI and an empty URI list are refused as well.
  portal.answer(1, {});
  EXPECT_EQ(choose(chooser, {"Choisir une image", {}, false}), "");
  portal.answer(0, {"https://example.com/x.png"});
  EXPECT_EQ(choose(chooser, {"Choisir une image", {}, false}), "");
  portal.answer(0, {});
  EXPECT_EQ(choose(chooser, {"Choisir une image", {}, false}), "");
}

TEST_F(PortalChooser, TheOwnerClosesARequestStillOpen) {
  {
    FileChooser chooser(bus.address());
    ASSERT_TRUE(chooser.open({"Choisir une image", {}, false}, [this](const std::string& path) { deliver(path); }));
    // Waits until the portal holds the open request before the chooser leaves scope.
    ASSERT_EQ(portal.waitFor(1).size(), 1u);
  }
  // Destroying the chooser with its request open sends Close on the same request object path, and
  // the callback gets an empty path.
  const std::vector<nlohmann::json> calls = portal.waitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["call"], "Close");
  EXPECT_EQ(calls[1]["path"], calls[0]["path"]);
  std::lock_guard lock(mutex);
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace oravel::platform
