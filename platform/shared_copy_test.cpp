#include "platform/shared_copy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;
using oravel::testing::readFile;
using oravel::testing::sha256Hex;
using oravel::testing::writeFile;

TEST(SharedCopy, CopiesWithTheHashOfTheCopyAndRefusesLinksAndSpecialFiles) {
  const oravel::testing::TempFolder temp{"oravel-shared-copy"};
  const std::string content = std::string(3 << 20, 'q') + "tail";  // several blocks
  writeFile(temp / "source", content);
  writeFile(temp / "copy", "an older, longer content that is replaced whole, not overwritten in part");

  for (const bool executable : {false, true}) {
    const SharedCopy copy = copySharingBlocks(temp / "source", temp / "copy", executable);
    ASSERT_EQ(copy.result, SharedCopy::Result::done);
    EXPECT_EQ(copy.size, content.size());
    EXPECT_EQ(copy.sha256, sha256Hex(content));
    EXPECT_EQ(readFile(temp / "copy"), content);
    EXPECT_EQ(fs::status(temp / "copy").permissions() & fs::perms::owner_exec,
              executable ? fs::perms::owner_exec : fs::perms::none);
  }

  writeFile(temp / "empty", "");
  EXPECT_EQ(copySharingBlocks(temp / "empty", temp / "empty copy", false).sha256, sha256Hex(""));

  fs::create_symlink(temp / "source", temp / "link");
  EXPECT_EQ(copySharingBlocks(temp / "link", temp / "from link", false).result, SharedCopy::Result::link);
  EXPECT_FALSE(fs::exists(temp / "from link"));
  EXPECT_EQ(copySharingBlocks(temp / "source", temp / "link", false).result, SharedCopy::Result::link);
  EXPECT_EQ(readFile(temp / "source"), content) << "a link in the copy's place is never written through";

  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(copySharingBlocks(temp / "pipe", temp / "from pipe", false).result, SharedCopy::Result::special);
  EXPECT_EQ(copySharingBlocks(temp / "missing", temp / "from missing", false).result, SharedCopy::Result::failed);
}

}  // namespace
}  // namespace oravel::platform
