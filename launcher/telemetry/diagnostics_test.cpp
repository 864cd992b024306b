// The diagnostics folder of an account, the sharing choice and the lock beside a file.
#include "launcher/telemetry/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/updates/client.h"
#include "launcher/telemetry/beside_lock.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::telemetry {
namespace {

namespace fs = std::filesystem;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

const online::PlaytestAccess allowed{online::PlaytestStatus::allowed, std::string(24, 'a'), std::string(64, 'b')};

TEST(DiagnosticsDirectory, BelongsToOneAccountAndOneAgreement) {
  TempFolder root;
  const fs::path folder = diagnosticsDirectory(root.path(), allowed);
  EXPECT_EQ(folder, root / "telemetry" / "playtest" / updates::sha256Text(allowed.user + "/" + allowed.revision));
  EXPECT_FALSE(fs::exists(folder));  // nothing is created
  online::PlaytestAccess newAgreement = allowed;
  newAgreement.revision = std::string(64, 'c');
  EXPECT_NE(diagnosticsDirectory(root.path(), newAgreement), folder);
  for (const auto status : {online::PlaytestStatus::signInRequired, online::PlaytestStatus::invitationRequired,
                            online::PlaytestStatus::agreementRequired, online::PlaytestStatus::unavailable}) {
    EXPECT_TRUE(diagnosticsDirectory(root.path(), {status, allowed.user, allowed.revision}).empty());
  }
}

TEST(DiagnosticsDirectory, IsEmptyWhenAFolderOnTheWayIsALink) {
  for (const fs::path& link : {fs::path("telemetry"), fs::path("telemetry/playtest"),
                              fs::path("telemetry/playtest") / updates::sha256Text(allowed.user + "/" + allowed.revision)}) {
    TempFolder root;
    TempFolder elsewhere;
    fs::create_directories((root / link).parent_path());
    fs::create_directory_symlink(elsewhere.path(), root / link);
    EXPECT_TRUE(diagnosticsDirectory(root.path(), allowed).empty()) << link;
  }
}

TEST(SharePerformance, FollowsThePreferenceAndRefusesWhenInDoubt) {
  struct Case {
    const char* content;  // nullptr: no file
    bool share;
  };
  const Case cases[] = {
      {nullptr, true},
      {"{}", true},
      {R"({"shareStatistics": true})", true},
      {R"({"shareStatistics": false})", false},
      {R"({"shareStatistics": "no"})", false},
      {R"({"shareStatistics": 0})", false},
      {"[]", false},
      {"{", false},
  };
  for (const Case& test : cases) {
    TempFolder root;
    if (test.content) writeFile(root / "launcher" / "preferences.json", test.content);
    EXPECT_EQ(sharePerformance(root.path()), test.share) << (test.content ? test.content : "(none)");
  }
  TempFolder linked;
  writeFile(linked / "real.json", "{}");
  fs::create_directories(linked / "launcher");
  fs::create_symlink(linked / "real.json", linked / "launcher" / "preferences.json");
  EXPECT_FALSE(sharePerformance(linked.path()));
  TempFolder piped;
  fs::create_directories(piped / "launcher");
  ASSERT_EQ(::mkfifo((piped / "launcher" / "preferences.json").c_str(), 0600), 0);
  EXPECT_FALSE(sharePerformance(piped.path()));  // never waits on a pipe
}

TEST(BesideLock, ExcludesAnotherOpeningInTheSameProcessUntilReleased) {
  TempFolder root;
  const fs::path guarded = root / "queue";
  std::atomic<bool> second{false};
  std::thread other;
  {
    const BesideLock first(guarded);
    EXPECT_TRUE(fs::is_regular_file(root / "queue.lock"));
    other = std::thread([&] {
      const BesideLock lock(guarded);
      second = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second.load());
  }
  other.join();
  EXPECT_TRUE(second.load());
}

TEST(BesideLock, AStoppableWaitEndsUnheldWhenStopped) {
  TempFolder root;
  const BesideLock first(root / "queue");
  std::atomic<bool> stop{true};
  const BesideLock waiting(root / "queue", &stop);
  EXPECT_FALSE(waiting.held());
}

TEST(BesideLock, RefusesALinkOrAPipeInPlaceOfTheLockFile) {
  TempFolder root;
  writeFile(root / "target", "");
  fs::create_symlink(root / "target", root / "linked.lock");
  EXPECT_EQ(oravel::testing::failureOf([&] { BesideLock lock(root / "linked"); }), "Verrou de session indisponible.");
  ASSERT_EQ(::mkfifo((root / "piped.lock").c_str(), 0600), 0);
  EXPECT_EQ(oravel::testing::failureOf([&] { BesideLock lock(root / "piped"); }), "Verrou de session indisponible.");
}

}  // namespace
}  // namespace qrn::telemetry
