/*
 * Checks isLocalRepair against the bytes of a "launcher-base-revision" marker and against the kind
 * of entry it is, for a release folder named by 64 'a' characters. Each case overwrites the marker
 * in binary mode, so no newline translation changes the bytes; the marker is then removed, made a
 * directory, a symbolic link to a correct file and a pipe, and each of these is refused.
 */
#include "launcher/app/run.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace oravel {
namespace {
namespace fs = std::filesystem;

TEST(IsLocalRepair, FirstLineMustNameTheRelease) {
  const oravel::testing::TempFolder temp{"oravel-repair"};
  const fs::path& folder = temp.path();
  const std::string revision(64, 'a');
  const fs::path release = folder / "launcher" / "releases" / revision;
  struct Case {
    std::string content;
    bool repair;
  };
  // Only two contents pass: exactly the release folder name, or that name followed by one "\n". A
  // carriage return, trailing text, another name, an empty file or a leading space are all
  // refused.
  const Case cases[] = {
      {revision, true},
      {revision + "\n", true},
      {revision + "\nnotes", false},  // 65 bytes would be the limit; this is larger
      {revision + "\r\n", false},
      {std::string(64, 'b') + "\n", false},
      {"", false},
      {" " + revision, false},
  };
  for (const Case& c : cases) {
    { std::ofstream(folder / "launcher-base-revision", std::ios::binary) << c.content; }
    EXPECT_EQ(isLocalRepair(folder, release), c.repair) << c.content;
  }
  fs::remove(folder / "launcher-base-revision");
  EXPECT_FALSE(isLocalRepair(folder, release));
  fs::create_directory(folder / "launcher-base-revision");
  EXPECT_FALSE(isLocalRepair(folder, release));
  fs::remove(folder / "launcher-base-revision");

  // Only the regular file itself counts: never a link to a right one, never a pipe waited on.
  { std::ofstream(folder / "elsewhere", std::ios::binary) << revision; }
  fs::create_symlink(folder / "elsewhere", folder / "launcher-base-revision");
  EXPECT_FALSE(isLocalRepair(folder, release));
  fs::remove(folder / "launcher-base-revision");
  // A pipe with no writer would block a reader that opens it in blocking mode, so this expects
  // false rather than a wait.
  ASSERT_EQ(::mkfifo((folder / "launcher-base-revision").c_str(), 0600), 0);
  EXPECT_FALSE(isLocalRepair(folder, release));
}

}  // namespace
}  // namespace oravel
