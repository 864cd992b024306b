#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;

using oravel::testing::TempFolder;

TEST(ExclusiveFileLock, OneHolderAtATimeContentKept) {
  const TempFolder folder{"oravel-lock"};
  const fs::path file = folder / "launcher.lock";
  { std::ofstream(file) << "left over"; }

  ExclusiveFileLock first;
  ASSERT_EQ(first.tryLock(file), LockResult::locked);
  ExclusiveFileLock second;  // another opening, even in this process, is another holder
  EXPECT_EQ(second.tryLock(file), LockResult::heldByAnother);
  first.unlock();
  EXPECT_EQ(second.tryLock(file), LockResult::locked);
  second.unlock();

  std::ifstream stream(file);
  EXPECT_EQ((std::string{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()}), "left over");
}

TEST(ExclusiveFileLock, RefusesLinksFoldersAndMissingParents) {
  const TempFolder folder{"oravel-lock"};
  fs::create_symlink(folder / "target", folder / "link.lock");
  fs::create_directory(folder / "dir.lock");
  ExclusiveFileLock lock;
  EXPECT_EQ(lock.tryLock(folder / "link.lock"), LockResult::failed);
  EXPECT_FALSE(fs::exists(folder / "target"));
  EXPECT_EQ(lock.tryLock(folder / "dir.lock"), LockResult::failed);
  EXPECT_EQ(lock.tryLock(folder / "missing" / "x.lock"), LockResult::failed);
  EXPECT_FALSE(lock.held());
}

TEST(ExclusiveFileLock, AKilledHolderLeavesNoLock) {
  const TempFolder folder{"oravel-lock"};
  const fs::path file = folder / "launcher.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ExclusiveFileLock held;
    const char answer = held.tryLock(file) == LockResult::locked ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  ExclusiveFileLock lock;
  EXPECT_EQ(lock.tryLock(file), LockResult::heldByAnother);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(lock.tryLock(file), LockResult::locked);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace oravel::platform
