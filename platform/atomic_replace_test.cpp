#include <fstream>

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

  EXPECT_EQ(replaceFile(folder / "new", folder / "target"), ReplaceResult::done);
  EXPECT_FALSE(fs::exists(folder / "new"));
  std::ifstream stream(folder / "target");
  EXPECT_EQ((std::string{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()}), "new");

  EXPECT_EQ(replaceFile(folder / "missing", folder / "target"), ReplaceResult::failed);
  fs::create_directories(folder / "full" / "x");
  { std::ofstream(folder / "new") << "new"; }
  EXPECT_EQ(replaceFile(folder / "new", folder / "full"), ReplaceResult::failed);
  EXPECT_TRUE(flushToDisk(folder));
  EXPECT_FALSE(flushToDisk(folder / "missing"));
}

}  // namespace
}  // namespace oravel::platform
