#include "engine/updates/release_hold.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

class ReleaseHoldTest : public ::testing::Test {
 protected:
  ReleaseHoldTest() { writeFile(release / "game", "#!/bin/sh\n"); }

  bool removed() {
    std::error_code error;
    const bool gone = removeReleaseUnlessHeld(release, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(gone, !fs::exists(release));
    return gone;
  }

  TempFolder scratch{"oravel-hold"};
  const fs::path release = scratch / "releases" / std::string(64, 'b');
};

TEST_F(ReleaseHoldTest, AHeldReleaseStaysUntilTheLastHolderLetsGo) {
  auto first = std::make_unique<ReleaseHold>(release);
  ReleaseHold second(release);  // holds are shared: a second start of the same release
  ASSERT_TRUE(first->held());
  ASSERT_TRUE(second.held());
  EXPECT_FALSE(removed());
  first.reset();
  EXPECT_FALSE(removed());
  ReleaseHold moved = std::move(second);
  EXPECT_FALSE(second.held());
  EXPECT_FALSE(removed());
  moved = ReleaseHold();
  EXPECT_TRUE(removed());
  // Nothing but the release was written or removed, and a release already gone cannot be held.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "releases"), fs::directory_iterator()), 0);
  EXPECT_FALSE(ReleaseHold(release).held());
  EXPECT_TRUE(removed());
}

// The hold is handed to the started program and outlives its starter, as a game outlives a
// launcher that dies.
TEST_F(ReleaseHoldTest, AStartedProgramKeepsTheHoldAfterItsStarterLetsGo) {
  oravel::platform::Process program;
  {
    ReleaseHold hold(release);
    ASSERT_TRUE(hold.held());
    oravel::platform::ProcessStart request;
    request.executable = "/bin/sleep";
    request.arguments = {"sleep", "60"};
    request.inheritedDescriptors = {hold.descriptor()};
    program = oravel::platform::Process::start(request);
  }
  EXPECT_FALSE(removed());
  program.kill();
  ASSERT_TRUE(program.wait(10s).has_value());
  EXPECT_TRUE(removed());
}

// A release folder that is a link is neither held nor followed: it is removed as a link.
TEST_F(ReleaseHoldTest, LinksAreNeitherHeldNorFollowed) {
  const fs::path linked = scratch / "releases" / std::string(64, 'c');
  fs::create_directory_symlink(release, linked);
  EXPECT_FALSE(ReleaseHold(linked).held());
  ReleaseHold real(release);
  ASSERT_TRUE(real.held());
  std::error_code error;
  EXPECT_TRUE(removeReleaseUnlessHeld(linked, error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(fs::exists(fs::symlink_status(linked)));
  EXPECT_TRUE(fs::exists(release / "game"));
}

}  // namespace
}  // namespace qrn::updates
