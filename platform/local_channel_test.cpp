/*
 * Exercises the POSIX channel in a temporary folder whose 120-character name makes plain socket
 * paths too long. The tests cover delivery with mode 0600, removal by the destructor, replacing a
 * dead listener's socket, refusing non-sockets and linked folders, and a silent client not
 * blocking others. takeUntil polls take every 10 ms and gives up after ten seconds.
 */
#include "platform/local_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using oravel::platform::LocalListener;

// Takes messages until `count` arrived; the deadline only guards against a hang.
std::vector<std::string> takeUntil(LocalListener& listener, std::size_t count) {
  std::vector<std::string> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (auto& message : listener.take()) all.push_back(std::move(message));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

class LocalChannel : public ::testing::Test {
 protected:
  oravel::testing::TempFolder temp{"local-channel"};
  // Longer than a socket address may be: the channel still works.
  fs::path folder = temp / std::string(120, 'd');
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(LocalChannel, ALineReachesTheListenerThroughAPrivateSocket) {
  {
    LocalListener listener;
    ASSERT_EQ(listener.open(folder, "launcher.socket"), LocalListener::Opened::done);
    struct stat status{};
    ASSERT_EQ(::lstat((folder / "launcher.socket").c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // take never waits, so with no sender it returns at once and empty.
    EXPECT_TRUE(listener.take().empty());

    EXPECT_TRUE(oravel::platform::sendLocalMessage(folder, "launcher.socket", "show"));
    EXPECT_TRUE(oravel::platform::sendLocalMessage(folder, "launcher.socket", "show"));
    // Each send is its own connection, and takeUntil collects both lines over as many takes as
    // needed.
    EXPECT_EQ(takeUntil(listener, 2), (std::vector<std::string>{"show", "show"}));
    // Too long a line is never read.
    EXPECT_FALSE(oravel::platform::sendLocalMessage(folder, "launcher.socket", std::string(100, 'x')));
  }
  // The destructor found the socket's device and inode unchanged, so it unlinked the socket.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "launcher.socket"))) << "the listener takes its socket away";
  EXPECT_FALSE(oravel::platform::sendLocalMessage(folder, "launcher.socket", "show")) << "nobody listens";
}

TEST_F(LocalChannel, ASocketLeftByADeadListenerIsReplaced) {
  // A listener that ended without removing its socket file.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  fs::create_directories(temp / "s-folder");
  // A short folder here, because this raw bind uses the plain path, which must fit in sun_path.
  const std::string short_path = (temp / "s-folder" / "launcher.socket").string();
  ASSERT_LT(short_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, short_path.data(), short_path.size());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  EXPECT_FALSE(oravel::platform::sendLocalMessage(temp / "s-folder", "launcher.socket", "show"));

  LocalListener listener;
  // open unlinks the dead socket and binds a new one in its place.
  ASSERT_EQ(listener.open(temp / "s-folder", "launcher.socket"), LocalListener::Opened::done);
  EXPECT_TRUE(oravel::platform::sendLocalMessage(temp / "s-folder", "launcher.socket", "show"));
  EXPECT_EQ(takeUntil(listener, 1), std::vector<std::string>{"show"});
}

TEST_F(LocalChannel, AnythingButASocketInItsPlaceIsRefusedAndKept) {
  oravel::testing::writeFile(temp / "victim", "keep");
  const struct {
    const char* name;
    void (*make)(const fs::path& place, const fs::path& victim);
  } cases[] = {
      {"regular file", [](const fs::path& place, const fs::path&) { oravel::testing::writeFile(place, "data"); }},
      {"link", [](const fs::path& place, const fs::path& victim) { fs::create_symlink(victim, place); }},
      {"folder", [](const fs::path& place, const fs::path&) { fs::create_directory(place); }},
  };
  for (const auto& c : cases) {
    const fs::path place = folder / "launcher.socket";
    // Clears what the previous case left before making this one.
    fs::remove_all(place);
    c.make(place, temp / "victim");
    LocalListener listener;
    EXPECT_EQ(listener.open(folder, "launcher.socket"), LocalListener::Opened::refused) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(place))) << c.name;
    EXPECT_FALSE(oravel::platform::sendLocalMessage(folder, "launcher.socket", "show")) << c.name;
  }
  // The victim still reads "keep", so neither open nor send wrote through the link.
  EXPECT_EQ(oravel::testing::readFile(temp / "victim"), "keep");

  // A link in place of the folder is not followed.
  fs::create_directory_symlink(folder, temp / "linked");
  LocalListener listener;
  // openFolder's O_NOFOLLOW fails on the link with ELOOP, which open reports as refused.
  EXPECT_EQ(listener.open(temp / "linked", "other.socket"), LocalListener::Opened::refused);
}

TEST_F(LocalChannel, ASilentConnectionIsDroppedAfterASecondWithoutHoldingOthers) {
  LocalListener listener;
  ASSERT_EQ(listener.open(folder, "launcher.socket"), LocalListener::Opened::done);
  // Connects and says nothing.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Addresses the socket through the folder's descriptor, as the channel does, because the
  // 120-character path is too long for sun_path.
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string through = "/proc/self/fd/" + std::to_string(directory) + "/launcher.socket";
  std::memcpy(address.sun_path, through.data(), through.size());
  // The connect succeeds before any accept because the listener's backlog holds the connection.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(directory);
  // This take accepts the silent connection into the waiting list and returns without a line.
  EXPECT_TRUE(listener.take().empty());
  EXPECT_TRUE(oravel::platform::sendLocalMessage(folder, "launcher.socket", "show"));
  // The silent connection is still waiting, yet the second connection's line is read on its own
  // turn.
  EXPECT_EQ(takeUntil(listener, 1), std::vector<std::string>{"show"});
  ::close(silent);
}

}  // namespace
