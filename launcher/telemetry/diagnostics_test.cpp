// The diagnostics folder of an account and the sharing choice.
#include "launcher/telemetry/diagnostics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/updates/client.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::telemetry {
namespace {

namespace fs = std::filesystem;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

// An allowed access whose user and revision are fixed-length runs of one letter, hashed by the
// tests as diagnosticsDirectory does.
const online::PlaytestAccess allowed{online::PlaytestStatus::allowed, std::string(24, 'a'), std::string(64, 'b')};

TEST(DiagnosticsDirectory, BelongsToOneAccountAndOneAgreement) {
  TempFolder root;
  const fs::path folder = diagnosticsDirectory(root.path(), allowed);
  EXPECT_EQ(folder, root / "telemetry" / "playtest" / updates::sha256Text(allowed.user + "/" + allowed.revision));
  EXPECT_FALSE(fs::exists(folder));  // nothing is created
  online::PlaytestAccess newAgreement = allowed;
  newAgreement.revision = std::string(64, 'c');
  // Changing only the revision must move the folder, because the hash covers the user and the
  // revision together.
  EXPECT_NE(diagnosticsDirectory(root.path(), newAgreement), folder);
  // Every status other than allowed yields an empty path.
  for (const auto status : {online::PlaytestStatus::signInRequired, online::PlaytestStatus::invitationRequired,
                            online::PlaytestStatus::agreementRequired, online::PlaytestStatus::unavailable}) {
    EXPECT_TRUE(diagnosticsDirectory(root.path(), {status, allowed.user, allowed.revision}).empty());
  }
}

TEST(DiagnosticsDirectory, IsEmptyWhenAFolderOnTheWayIsALink) {
  // One link per case, at each of the three levels the function checks, in fresh folders so that
  // no earlier link interferes.
  for (const fs::path& link : {fs::path("telemetry"), fs::path("telemetry/playtest"),
                              fs::path("telemetry/playtest") / updates::sha256Text(allowed.user + "/" + allowed.revision)}) {
    TempFolder root;
    TempFolder elsewhere;
    // The link's parent must exist first; for the deepest case this builds telemetry and playtest
    // as real folders.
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
  // An absent file or member shares; a non-boolean value, a non-object document or malformed JSON
  // refuses.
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
  // The linked target alone would share, so false here comes only from refusing the link.
  fs::create_symlink(linked / "real.json", linked / "launcher" / "preferences.json");
  EXPECT_FALSE(sharePerformance(linked.path()));
  TempFolder piped;
  fs::create_directories(piped / "launcher");
  // readBoundedFile reports the FIFO as not regular instead of blocking on its open.
  ASSERT_EQ(::mkfifo((piped / "launcher" / "preferences.json").c_str(), 0600), 0);
  EXPECT_FALSE(sharePerformance(piped.path()));  // never waits on a pipe
}

}  // namespace
}  // namespace qrn::telemetry
