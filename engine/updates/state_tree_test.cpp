/*
 * Checks the name predicates against a table of engine names and near misses. It also checks
 * removeWithoutFollowing against a tree holding links at several depths, a dangling link and a
 * pipe; against a link, a file or a missing path given directly; against ".."; and against a
 * folder whose entries cannot be removed. Each test works inside a TempFolder of its own.
 */
#include "engine/updates/state_tree.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using oravel::testing::readFile;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

// Lower-case hex of the right length, so it passes as a digest. std::string(64, 'A') in the table
// differs only by case, and fails.
const std::string digest(64, 'a');

TEST(StateTreeNames, EngineNamesAndOthers) {
  const struct {
    std::string name;
    // The expected answers of isObjectName, isReleaseFolderName and isEngineDocumentName for the
    // name. A bare digest is expected to be both an object and a release folder.
    bool object, release, document;
  } cases[] = {
      {digest, true, true, false},
      {digest + ".part", true, false, false},
      {digest + ".bundle.tmp", true, false, false},
      {digest + ".repair-412-98765", false, true, false},
      {digest + ".repair-412-", false, false, false},
      {digest + ".repair--1", false, false, false},
      {digest + ".partial", false, false, false},
      {std::string(64, 'A'), false, false, false},  // upper case is no digest
      {std::string(63, 'a'), false, false, false},
      {digest + "0", false, false, false},
      {"current.json", false, false, true},
      {"current.json.tmp", false, false, true},
      {"download.json", false, false, true},
      {"installation.json.tmp", false, false, true},
      {"available.tmp", false, false, true},
      {"launcher-available.tmp", false, false, true},
      {"move-in-progress.json", false, false, true},
      {"move.json", false, false, true},
      {"current.json.sig", false, false, true},
      {"current.json.sig.tmp", false, false, true},
      {"available.sig", false, false, true},
      {"launcher-available.sig", false, false, true},
      {"trusted-keys.json", false, false, true},
      {"current.sig", false, false, false},
      {"preferences.json", false, false, false},
      {"Current.json", false, false, false},
      {"notes.txt", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, since all three expectations run in one loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isObjectName(c.name), c.object);
    EXPECT_EQ(isReleaseFolderName(c.name), c.release);
    EXPECT_EQ(isEngineDocumentName(c.name), c.document);
  }
  // isDigestName takes exactly 64 characters, so a suffixed name fails here though isObjectName
  // accepts it.
  EXPECT_TRUE(isDigestName(digest));
  EXPECT_FALSE(isDigestName(digest + ".part"));
}

// A tree holding links at several depths to things outside it: the links go, their targets stay.
TEST(RemoveWithoutFollowing, RemovesLinksNeverTheirTargets) {
  TempFolder scratch;
  const fs::path outside = scratch / "outside";
  writeFile(outside / "keep.txt", "precious");
  const fs::path tree = scratch / "tree";
  writeFile(tree / "a.txt", "a");
  writeFile(tree / "deep" / "deeper" / "b.txt", "b");
  fs::create_directory_symlink(outside, tree / "to-folder");
  fs::create_directory_symlink(outside, tree / "deep" / "deeper" / "to-folder");
  fs::create_symlink(outside / "keep.txt", tree / "deep" / "to-file");
  fs::create_symlink(scratch / "nowhere", tree / "dangling");
  ASSERT_EQ(::mkfifo((tree / "deep" / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(removeWithoutFollowing(tree), 10u);
  // symlink_status is used, so not even a link named tree may remain.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(readFile(outside / "keep.txt"), "precious");
  // outside still holds exactly its one file, so no link let the removal reach it.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST(RemoveWithoutFollowing, TheGivenPathItself) {
  TempFolder scratch;
  const fs::path outside = scratch / "outside";
  writeFile(outside / "keep.txt", "precious");

  // A link named as the path is removed as a link.
  fs::create_directory_symlink(outside, scratch / "link");
  // Counts 1: only the link goes, never the folder it names.
  EXPECT_EQ(removeWithoutFollowing(scratch / "link"), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "link")));
  EXPECT_EQ(readFile(outside / "keep.txt"), "precious");

  // A plain file; a missing path is no error.
  writeFile(scratch / "file", "x");
  EXPECT_EQ(removeWithoutFollowing(scratch / "file"), 1u);
  std::error_code error;
  // A missing path returns 0 and leaves error clear; so does a path whose parent folder is
  // missing.
  EXPECT_EQ(removeWithoutFollowing(scratch / "absent", error), 0u);
  EXPECT_FALSE(error);
  EXPECT_EQ(removeWithoutFollowing(scratch / "absent-folder" / "absent", error), 0u);
  EXPECT_FALSE(error);

  // "." and ".." name no entry of their own.
  removeWithoutFollowing(outside / "..", error);
  // Refused from the name alone, before any folder is opened, so outside and its file survive.
  EXPECT_EQ(error, std::errc::invalid_argument);
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST(RemoveWithoutFollowing, AFailureIsReported) {
  // Root ignores the missing write permission, so the failure below would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempFolder scratch;
  writeFile(scratch / "locked" / "inner" / "file", "x");
  // inner loses its write permission, so its file cannot be unlinked and the walk stops with
  // permission_denied.
  fs::permissions(scratch / "locked" / "inner", fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code error;
  removeWithoutFollowing(scratch / "locked", error);
  EXPECT_EQ(error, std::errc::permission_denied);
  // The throwing form reports the same failure as a filesystem_error.
  EXPECT_THROW(removeWithoutFollowing(scratch / "locked"), fs::filesystem_error);
  fs::permissions(scratch / "locked" / "inner", fs::perms::owner_all);
  // With write permission back, the same call now removes entries.
  EXPECT_GT(removeWithoutFollowing(scratch / "locked"), 0u);
}

}  // namespace
}  // namespace qrn::updates
