/*
 * Tests the locks against the POSIX calls. ExclusiveFileLock is tried against a second holder,
 * links, folders, missing parents and a killed holder. BesideLock is tried against a second
 * opening in another thread, a stoppable wait, and a link, pipe or folder in place of its lock
 * file. Each test works inside its own TempFolder.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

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
  // The content written before locking survives both locks, which shows that tryLock opens the
  // file without truncating it.
  EXPECT_EQ((std::string{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()}), "left over");
}

TEST(ExclusiveFileLock, RefusesLinksFoldersAndMissingParents) {
  const TempFolder folder{"oravel-lock"};
  fs::create_symlink(folder / "target", folder / "link.lock");
  fs::create_directory(folder / "dir.lock");
  ExclusiveFileLock lock;
  EXPECT_EQ(lock.tryLock(folder / "link.lock"), LockResult::failed);
  // The link's target never appears, so O_NOFOLLOW refused the link before O_CREAT could create
  // the file it points to.
  EXPECT_FALSE(fs::exists(folder / "target"));
  EXPECT_EQ(lock.tryLock(folder / "dir.lock"), LockResult::failed);
  EXPECT_EQ(lock.tryLock(folder / "missing" / "x.lock"), LockResult::failed);
  EXPECT_FALSE(lock.held());
}

TEST(ExclusiveFileLock, AKilledHolderLeavesNoLock) {
  const TempFolder folder{"oravel-lock"};
  const fs::path file = folder / "launcher.lock";
  // The child writes one byte into this pipe once it has tried the lock, so the parent never tests
  // the lock before the child holds it.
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
  // SIGKILL gives the child no chance to unlock: the lock goes only because the kernel closes the
  // child's descriptors, and waitpid makes sure that has happened before this retry.
  EXPECT_EQ(lock.tryLock(file), LockResult::locked);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(BesideLock, ExcludesAnotherOpeningInTheSameProcessUntilReleased) {
  const TempFolder root{"oravel-lock"};
  const fs::path guarded = root / "queue";
  std::atomic<bool> second{false};
  std::thread other;
  {
    const BesideLock first(guarded, LockFileReaders::currentUser);
    ASSERT_TRUE(first.held());
    EXPECT_TRUE(fs::is_regular_file(root / "queue.lock"));
    EXPECT_EQ(fs::status(root / "queue.lock").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    other = std::thread([&] {
      const BesideLock lock(guarded, LockFileReaders::currentUser);
      second = lock.held();
    });
    // The thread has 200 ms to take the lock, and still not holding it shows that it blocks while
    // `first` exists. Leaving the scope destroys `first`, which lets the thread finish before the
    // join.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second.load());
  }
  other.join();
  EXPECT_TRUE(second.load());
}

TEST(BesideLock, AStoppableWaitEndsUnheldWhenStopped) {
  const TempFolder root{"oravel-lock"};
  const BesideLock first(root / "queue", LockFileReaders::currentUser);
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  // The constructor blocks here, because the lock is busy: it retries every 20 ms until the raiser
  // sets `stop` after about 100 ms.
  const BesideLock waiting(root / "queue", LockFileReaders::currentUser, &stop);
  raiser.join();
  EXPECT_EQ(waiting.outcome(), BesideLock::Outcome::stopped);
  EXPECT_FALSE(waiting.held());
  std::atomic<bool> neverRaised{false};
  // A free lock is taken at once.
  EXPECT_TRUE(BesideLock(root / "other", LockFileReaders::currentUser, &neverRaised).held());
}

TEST(BesideLock, ALinkAPipeOrAFolderInPlaceOfTheLockFileIsNeverUsed) {
  const TempFolder root{"oravel-lock"};
  { std::ofstream(root / "target") << ""; }
  fs::create_symlink(root / "target", root / "linked.lock");
  ASSERT_EQ(::mkfifo((root / "piped.lock").c_str(), 0600), 0);
  fs::create_directory(root / "folder.lock");
  for (const char* name : {"linked", "piped", "folder"}) {
    EXPECT_EQ(BesideLock(root / name, LockFileReaders::currentUser).outcome(), BesideLock::Outcome::unusable) << name;
  }
  // A missing parent folder also makes the open fail, and BesideLock reports that as unusable, not
  // failed.
  EXPECT_EQ(BesideLock(root / "missing" / "queue", LockFileReaders::currentUser).outcome(),
            BesideLock::Outcome::unusable);
}

}  // namespace
}  // namespace oravel::platform
