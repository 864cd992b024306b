/*
 * Tests the release revision rule. The listing is sorted by path and prints every field of each
 * entry. The revision is the SHA-256 text of that listing, whatever order the files come in. Any
 * one of the three execute bits makes a file executable.
 */
#include "engine/updates/release_revision.h"

#include <functional>

#include <gtest/gtest.h>

#include "engine/updates/client.h"

namespace fs = std::filesystem;
using qrn::updates::ListedFile;

TEST(ReleaseRevisionRule, TheListingIsSortedAndEveryFieldOfEveryEntryCounts) {
  const ListedFile a{"a.txt", 1, std::string(64, 'a'), false};
  const ListedFile b{"data/b.json", 2, std::string(64, 'b'), true};
  // The files are given as {b, a}, yet the listing starts with "a.txt" because entries are put in
  // path order before they are printed.
  EXPECT_EQ(qrn::updates::releaseListing({b, a}),
            "a.txt\t1\t" + std::string(64, 'a') + "\tfalse\ndata/b.json\t2\t" + std::string(64, 'b') + "\ttrue\n");
  EXPECT_EQ(qrn::updates::releaseRevision({a, b}), qrn::updates::releaseRevision({b, a}));
  EXPECT_EQ(qrn::updates::releaseRevision({a, b}), qrn::updates::sha256Text(qrn::updates::releaseListing({a, b})));
  // An empty file list still has a revision, the hash of the empty listing.
  EXPECT_EQ(qrn::updates::releaseRevision({}), qrn::updates::sha256Text(""));

  const std::vector<std::function<void(ListedFile&)>> changes = {
      [](ListedFile& f) { f.path = "A.txt"; },
      [](ListedFile& f) { f.size = 10; },
      [](ListedFile& f) { f.sha256 = std::string(64, 'c'); },
      [](ListedFile& f) { f.executable = true; },
  };
  // Each change alters a single field of `a`. If the revision left out any field, one of these
  // four pairs would compare equal.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ListedFile changed = a;
    changes[i](changed);
    EXPECT_NE(qrn::updates::releaseRevision({changed, b}), qrn::updates::releaseRevision({a, b})) << "change " << i;
  }
}

TEST(ReleaseRevisionRule, AnyExecuteBitMakesAFileExecutable) {
  const struct {
    fs::perms permissions;
    bool executable;
  } cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, false},
      {fs::perms::owner_all, true},
      {fs::perms::owner_read | fs::perms::group_exec, true},
      {fs::perms::owner_read | fs::perms::others_exec, true},
      {fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), false},
  };
  // A group or others execute bit alone is enough. Every bit except the three execute bits still
  // gives false.
  for (const auto& c : cases) {
    EXPECT_EQ(qrn::updates::executableInRelease(c.permissions), c.executable) << static_cast<int>(c.permissions);
  }
}
