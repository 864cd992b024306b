/*
 * Checks that UrlOpening starts xdg-open only for web addresses, using an XdgOpenStandIn program
 * found through PATH. The opener must get the address as its single argument, with all three
 * standard streams on /dev/null. Its exit code is the answer within the grace period, and an
 * opener that outlives the grace is reaped afterwards. The fixture gives each test its own PATH
 * and numbered folders under one temporary folder. processState reads /proc to tell a running,
 * zombie or reaped process apart.
 */
#include "platform/url_opener.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/xdg_open_stand_in.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oravel::platform::openUrl;
using oravel::platform::UrlOpening;
using oravel::testing::XdgOpenStandIn;

// Runs each test with its own PATH and restores the caller's afterwards.
class UrlOpener : public ::testing::Test {
 protected:
  // Captures the caller's PATH before any test changes it; an unset PATH is saved as empty.
  UrlOpener() {
    if (const char* path = std::getenv("PATH")) savedPath_ = path;
  }
  ~UrlOpener() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  // Each call uses a fresh folder numbered 1, 2 and so on, so several openers in one test never
  // share a folder. The first call's folder is temp_/1, which NoOpenerInPathIsAFailure relies on.
  XdgOpenStandIn standIn(const std::string& behaviour) {
    const fs::path folder = temp_ / std::to_string(++standIns_);
    fs::create_directories(folder);
    XdgOpenStandIn result(folder, behaviour);
    ::setenv("PATH", result.searchPath().c_str(), 1);
    return result;
  }

  // 'R' while it runs, 'Z' once ended but not reaped, nothing once reaped.
  static std::string processState(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return "";
    // The command name sits in parentheses and may itself hold ')' or spaces, so the state is
    // taken after the last ')'. For "42 (sh) S 1", end points at ')' and the state is the
    // character two further on, "S".
    const std::size_t end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? "" : line.substr(end + 2, 1);
  }

  std::string savedPath_;
  int standIns_ = 0;
  oravel::testing::TempFolder temp_{"oravel-url-opener"};
};

TEST_F(UrlOpener, OnlyWebAddressesReachTheOpenerAndItsExitCodeIsTheAnswer) {
  struct Case {
    std::string url;
    std::string behaviour;
    bool opened;
    bool ran;
  };
  // Each case gives the address, the opener's behaviour, the expected answer and whether the
  // opener ran. A refused address must leave ran false, since the address is checked before any
  // program starts. The first address packs shell syntax that would create "pwned" in the current
  // folder if a shell expanded it.
  const Case cases[] = {
      {"https://oravel.games/news?a=1&b=$(touch${IFS}pwned)&c=`id`;'\"|x", "exit 0", true, true},
      {"HTTP://Oravel.Games", "exit 0", true, true},
      {"http://127.0.0.1:8080/#x", "exit 0", true, true},
      {"https://oravel.games", "exit 3", false, true},    // no browser could take it
      {"https://oravel.games", "kill -KILL $$", false, true},
      {"file:///etc/passwd", "exit 0", false, false},
      {"javascript:alert(1)", "exit 0", false, false},
      {"ftp://oravel.games/file", "exit 0", false, false},
      {"https://", "exit 0", false, false},
      {"https:///path", "exit 0", false, false},
      {"http:/oravel.games", "exit 0", false, false},
      {"https://oravel.games/a b", "exit 0", false, false},
      {"https://oravel.games/\n--help", "exit 0", false, false},
      {"", "exit 0", false, false},
  };
  for (const Case& c : cases) {
    const XdgOpenStandIn opener = standIn(c.behaviour);
    // A grace long enough for a loaded machine: the answer is the opener's exit code.
    EXPECT_EQ(UrlOpening::start(c.url, 60s).wait(), c.opened) << c.url;
    EXPECT_EQ(opener.ran(), c.ran) << c.url;
    // Arguments and streams are checked only for openers that ran.
    if (!opener.ran()) continue;
    EXPECT_EQ(opener.arguments(), std::vector<std::string>{c.url}) << "one argument, exactly the address";
    EXPECT_EQ(opener.streams(), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  }
  // No shell expanded the first case's $(touch...) anywhere along the way.
  EXPECT_FALSE(fs::exists("pwned"));
}

// With PATH naming only the temporary folder, findProgram finds no xdg-open, and openUrl answers
// false without waiting.
TEST_F(UrlOpener, NoOpenerInPathIsAFailure) {
  ::setenv("PATH", temp_.path().c_str(), 1);
  EXPECT_FALSE(openUrl("https://oravel.games"));

  // Empty and relative entries would mean the current folder: a program there is not run.
  const XdgOpenStandIn opener = standIn("exit 0");
  const fs::path here = fs::current_path();
  // temp_/1 is the folder standIn just filled, so its program is reachable only through the empty
  // and "." PATH entries.
  fs::current_path(temp_ / "1");
  ::setenv("PATH", ":.", 1);
  EXPECT_FALSE(openUrl("https://oravel.games"));
  fs::current_path(here);
  EXPECT_FALSE(opener.ran());
}

TEST_F(UrlOpener, AnOpenerStillRunningAfterTheGraceHasOpenedTheAddressAndIsReapedLater) {
  const XdgOpenStandIn opener = standIn("sleep 1");
  {
    // A 300 ms grace against an opener that sleeps 1 s: result() is empty at first, and wait()
    // returns true when the grace ends. The opener is still running when opening leaves scope, so
    // release() hands it to a background thread.
    UrlOpening opening = UrlOpening::start("https://oravel.games", 300ms);
    EXPECT_FALSE(opening.result()) << "undecided at first";
    EXPECT_TRUE(opening.wait());
    EXPECT_EQ(opening.result(), true);
  }
  // The opener must first be seen to have run, then its /proc entry must vanish, which happens
  // only once it is reaped. One 20 s deadline covers both loops.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!opener.ran() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(opener.ran());
  const int pid = opener.processId();
  while (!processState(pid).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(processState(pid), "") << "the opener was left as a zombie";
}

TEST_F(UrlOpener, AFailureIsSeenByPollingBeforeTheGraceEnds) {
  const XdgOpenStandIn opener = standIn("exit 4");
  // With a 20 s grace, exit code 4 must surface through result() polls as false, well before the
  // grace ends.
  UrlOpening opening = UrlOpening::start("https://oravel.games", 20s);
  std::optional<bool> result;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!(result = opening.result()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result, false);
}

}  // namespace
