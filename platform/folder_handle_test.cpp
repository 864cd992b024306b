/*
 * Tests FolderHandle and the ownership checks on real folders under a TempFolder. Tree puts a
 * regular file, a subfolder, a link to a sibling folder and a FIFO into one folder. The tests
 * check that entries are reported as themselves, that links are refused or removed without
 * touching their target, and that creation is exclusive. They also check that locks conflict
 * between separate openings, that stillAt notices a replaced folder, and how folder modes and
 * links decide privacy.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/folder_handle.h"
#include "platform/ownership.h"
#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;

using oravel::testing::TempFolder;

// A folder holding one entry of each kind, and a link to a folder outside it.
struct Tree {
  TempFolder folder{"oravel-folder-handle"};
  Tree() {
    fs::create_directory(folder / "inside");
    fs::create_directory(folder / "outside");
    std::ofstream(folder / "inside" / "file", std::ios::binary) << "x";
    fs::create_directory(folder / "inside" / "sub");
    // The link points outside `inside`, so following it would reach a folder other than the one
    // opened.
    fs::create_directory_symlink(folder / "outside", folder / "inside" / "link");
    ::mkfifo((folder / "inside" / "pipe").c_str(), 0600);
  }
};

// Opening a link with O_NOFOLLOW and O_DIRECTORY fails with ELOOP on some systems and ENOTDIR on
// others, so both are accepted.
bool refusedAsNoFolder(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory;
}

TEST(FolderHandle, EntriesAreSeenAsThemselvesAndLinksAreNeverFollowed) {
  const Tree tree;
  std::error_code error;
  const FolderHandle inside = FolderHandle::open(tree.folder / "inside", error);
  ASSERT_TRUE(inside.valid()) << error.message();

  const struct {
    const char* name;
    EntryKind kind;
  } cases[] = {{"file", EntryKind::file},  {"sub", EntryKind::folder},  {"link", EntryKind::link},
               {"pipe", EntryKind::other}, {"absent", EntryKind::missing}};
  for (const auto& entry : cases) {
    EXPECT_EQ(inside.kindOf(entry.name, error), entry.kind) << entry.name;
    EXPECT_FALSE(error) << entry.name;
  }
  std::vector<fs::path> names = inside.list(error);
  std::sort(names.begin(), names.end());
  // The names are sorted first because list returns them in no fixed order; "." and ".." never
  // appear.
  EXPECT_EQ(names, (std::vector<fs::path>{"file", "link", "pipe", "sub"}));

  EXPECT_TRUE(inside.openChild("sub", error).valid());
  // openChild refuses the link even though it names a real folder.
  EXPECT_FALSE(inside.openChild("link", error).valid());
  EXPECT_TRUE(refusedAsNoFolder(error)) << error.message();
  EXPECT_FALSE(inside.openChild("file", error).valid());
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_FALSE(inside.openChild("absent", error).valid());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  // The link itself in place of the opened folder is refused unless asked to follow it.
  EXPECT_FALSE(FolderHandle::open(tree.folder / "inside" / "link", error).valid());
  EXPECT_TRUE(refusedAsNoFolder(error)) << error.message();
  EXPECT_TRUE(FolderHandle::open(tree.folder / "inside" / "link", error, true).valid());
}

TEST(FolderHandle, CreatesExclusivelyAndRemovesOnlyTheEntryItself) {
  const Tree tree;
  std::error_code error;
  const FolderHandle inside = FolderHandle::open(tree.folder / "inside", error);
  FileHandle made = inside.createFile("new", error);
  ASSERT_TRUE(made.valid()) << error.message();
  EXPECT_TRUE(made.writeAll("abc", 3));
  EXPECT_TRUE(made.flushToDisk());
  EXPECT_TRUE(made.close());
  EXPECT_EQ(fs::file_size(tree.folder / "inside" / "new"), 3u);
  // A file, a link and a folder all fail alike with file_exists, since creation is exclusive and
  // never follows the link.
  for (const char* taken : {"new", "link", "sub"}) {
    EXPECT_FALSE(inside.createFile(taken, error).valid()) << taken;
    EXPECT_EQ(error, std::errc::file_exists) << taken;
  }

  // Removing the link as a non-folder deletes the link alone; the folder it points to remains.
  EXPECT_TRUE(inside.removeChild("link", false, error));
  EXPECT_TRUE(fs::exists(tree.folder / "outside"));
  EXPECT_FALSE(inside.removeChild("absent", false, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  std::ofstream(tree.folder / "inside" / "sub" / "kept", std::ios::binary) << "x";
  EXPECT_FALSE(inside.removeChild("sub", true, error));  // not empty
  EXPECT_TRUE(fs::exists(tree.folder / "inside" / "sub" / "kept"));
  EXPECT_TRUE(inside.flushToDisk());
}

TEST(FolderHandle, LocksConflictBetweenOpeningsAndSeeAReplacedFolder) {
  const Tree tree;
  std::error_code error;
  const fs::path path = tree.folder / "inside";
  const FolderHandle first = FolderHandle::open(path, error);
  const FolderHandle second = FolderHandle::open(path, error);
  // Shared locks from two openings coexist, and an exclusive request from a third opening then
  // fails without an error.
  EXPECT_TRUE(first.tryLock(FolderHandle::LockKind::shared, error));
  EXPECT_TRUE(second.tryLock(FolderHandle::LockKind::shared, error));
  const FolderHandle third = FolderHandle::open(path, error);
  EXPECT_FALSE(third.tryLock(FolderHandle::LockKind::exclusive, error));
  EXPECT_FALSE(error);  // held by another: no failure

  EXPECT_TRUE(first.stillAt(path));
  // After the rename the opened folder keeps its identity under the new name while a new folder
  // takes the old path, so stillAt follows identity, not the name.
  fs::rename(path, tree.folder / "moved");
  fs::create_directory(path);
  EXPECT_FALSE(first.stillAt(path));
  EXPECT_TRUE(first.stillAt(tree.folder / "moved"));
}

TEST(Ownership, OwnerAndWhoElseMayChangeAFolder) {
  const TempFolder folder{"oravel-ownership"};
  const struct {
    const char* name;
    ::mode_t mode;
    bool othersMayWrite;
    bool othersMayReplaceEntries;
    bool privateToUser;
  } cases[] = {
      {"private", 0700, false, false, true},
      {"readable", 0755, false, false, false},
      {"shared", 0777, true, true, false},
      {"sticky", 01777, true, false, false},
  };
  // 0777 lets others write and replace entries. The sticky bit in 01777 still lets them write, but
  // not replace others' entries. Of these cases, only 0700 counts as private.
  for (const auto& entry : cases) {
    const fs::path path = folder / entry.name;
    fs::create_directory(path);
    ASSERT_EQ(::chmod(path.c_str(), entry.mode), 0);
    const Protection protection = protectionOf(path);
    EXPECT_TRUE(protection.found && protection.folder) << entry.name;
    EXPECT_EQ(protection.owner, Owner::currentUser) << entry.name;
    EXPECT_EQ(protection.othersMayWrite, entry.othersMayWrite) << entry.name;
    EXPECT_EQ(protection.othersMayReplaceEntries, entry.othersMayReplaceEntries) << entry.name;
    EXPECT_EQ(ownedByCurrentUserAndPrivate(path), entry.privateToUser) << entry.name;
  }

  fs::create_directory_symlink(folder / "private", folder / "link");
  // protectionOf looks at the entry itself, so a link to a private folder is reported as not found
  // and not private.
  EXPECT_FALSE(protectionOf(folder / "link").found);
  EXPECT_FALSE(protectionOf(folder / "absent").found);
  EXPECT_FALSE(ownedByCurrentUserAndPrivate(folder / "link"));
  EXPECT_EQ(makePrivateFolder(folder / "link"), MadePrivate::link);

  // makePrivateFolder narrows an existing shared folder and creates a missing one, and both end up
  // private to the current user.
  EXPECT_EQ(makePrivateFolder(folder / "shared"), MadePrivate::done);
  EXPECT_TRUE(ownedByCurrentUserAndPrivate(folder / "shared"));
  EXPECT_EQ(makePrivateFolder(folder / "made"), MadePrivate::done);
  EXPECT_TRUE(ownedByCurrentUserAndPrivate(folder / "made"));

  std::error_code error;
  EXPECT_TRUE(createPrivateFolder(folder / "new", error));
  EXPECT_TRUE(ownedByCurrentUserAndPrivate(folder / "new"));
  // A second creation returns false with no error, which tells an existing folder apart from a
  // failure.
  EXPECT_FALSE(createPrivateFolder(folder / "new", error));
  EXPECT_FALSE(error);  // already there
}

}  // namespace
}  // namespace oravel::platform
