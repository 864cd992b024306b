/*
 * Tests the platform file moves on a temporary folder. replaceFile must swap the new content in at
 * once and report a missing source or a folder in the target's place as failed.
 * moveWithoutReplacing must refuse every taken name, a dangling link included, and move to a free
 * one. flushToDisk is checked on an existing folder and on a missing path.
 */
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_replace.h"
#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;

TEST(ReplaceFile, ReplacesAtOnceAndReportsFailures) {
  const oravel::testing::TempFolder temp{"oravel-replace"};
  const fs::path& folder = temp.path();
  { std::ofstream(folder / "new") << "new"; }
  { std::ofstream(folder / "target") << "old"; }

  // The default durability flushes the source and then the folder; afterwards the source name is
  // gone and the target holds the new bytes.
  EXPECT_EQ(replaceFile(folder / "new", folder / "target"), ReplaceResult::done);
  EXPECT_FALSE(fs::exists(folder / "new"));
  std::ifstream stream(folder / "target");
  EXPECT_EQ((std::string{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()}), "new");

  // A missing source is not a passing hold, so it is reported failed rather than busy.
  EXPECT_EQ(replaceFile(folder / "missing", folder / "target"), ReplaceResult::failed);
  fs::create_directories(folder / "full" / "x");
  { std::ofstream(folder / "new") << "new"; }
  // A non-empty folder in the target's place cannot be replaced by a file, and the test expects
  // failed, not busy.
  EXPECT_EQ(replaceFile(folder / "new", folder / "full"), ReplaceResult::failed);
  EXPECT_TRUE(flushToDisk(folder));
  EXPECT_FALSE(flushToDisk(folder / "missing"));
}

}  // namespace
}  // namespace oravel::platform

namespace oravel::platform {
namespace {

TEST(MoveWithoutReplacing, MovesOnlyToAFreeName) {
  const oravel::testing::TempFolder temp{"oravel-move"};
  const fs::path& folder = temp.path();
  { std::ofstream(folder / "source", std::ios::binary) << "moved"; }
  { std::ofstream(folder / "taken", std::ios::binary) << "kept"; }
  // The names that must be refused; the dangling link joins them only when the link could be made.
  std::vector<const char*> occupiedNames = {"taken"};
  // Wine cannot make symbolic links (the call succeeds and makes nothing): the Linux build checks
  // the dangling link.
  std::error_code linkError;
  fs::create_symlink(folder / "absent", folder / "dangling", linkError);
  // symlink_status looks at the link itself; a plain status would follow it to the absent target
  // and find nothing.
  const bool linked = !linkError && fs::is_symlink(fs::symlink_status(folder / "dangling"));
#ifndef _WIN32
  ASSERT_TRUE(linked);
#endif
  if (linked) occupiedNames.push_back("dangling");

  // Each refusal must leave the source in place; the occupants are checked untouched after the
  // loop.
  for (const char* occupied : occupiedNames) {
    EXPECT_EQ(moveWithoutReplacing(folder / "source", folder / occupied), MoveResult::targetExists) << occupied;
    EXPECT_TRUE(fs::exists(folder / "source")) << occupied;
  }
  std::ifstream kept(folder / "taken", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  if (linked) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / "dangling")));
  }

  EXPECT_EQ(moveWithoutReplacing(folder / "source", folder / "free"), MoveResult::done);
  EXPECT_FALSE(fs::exists(folder / "source"));
  // With the source already moved away, a further move is failed, not mistaken for a taken name.
  EXPECT_EQ(moveWithoutReplacing(folder / "source", folder / "again"), MoveResult::failed);
}

}  // namespace
}  // namespace oravel::platform
