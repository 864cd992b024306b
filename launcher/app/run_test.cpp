#include "launcher/app/run.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace oravel {
namespace {
namespace fs = std::filesystem;

TEST(IsLocalRepair, FirstLineMustNameTheRelease) {
  std::string pattern = (fs::temp_directory_path() / "oravel-repair-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const std::string revision(64, 'a');
  const fs::path release = folder / "launcher" / "releases" / revision;
  struct Case {
    std::string content;
    bool repair;
  };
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
  fs::remove_all(folder);
}

}  // namespace
}  // namespace oravel
