/*
 * Checks the lock across real processes. A forked child tries to take the lock and sends its
 * failure text back through a pipe, while the parent holds the lock, lets it go, or sees a forked
 * holder killed. The file's content must survive locking, and links and missing roots must be
 * refused without creating anything.
 */
#include "launcher/game/launcher_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::launcher {
namespace {
namespace fs = std::filesystem;
using oravel::testing::failureOf;

class LauncherLockTest : public ::testing::Test {
 protected:
  oravel::testing::TempFolder temp{"oravel-launcher-lock"};
  const fs::path root = temp.path();
};

// Runs `attempt` in a child process and returns the message it failed with ("" when it took the lock).
std::string inAnotherProcess(const fs::path& root) {
  // The child writes its message and exits. The parent reads until end of file, which comes once
  // the child's write end closes at exit, and then reaps the child.
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // failureOf gives "" when the lambda returns normally. The lock is released as the lambda
    // ends.
    const std::string message = failureOf([&] { LauncherLock lock(root); });
    (void)!::write(channel[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[256];
  ssize_t count;
  while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(count));
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return message;
}

TEST_F(LauncherLockTest, ASecondProcessIsRefusedUntilTheFirstLetsGo) {
  {
    // Content written beforehand and read back afterwards shows that taking the lock neither
    // truncates nor rewrites the file.
    oravel::testing::writeFile(root / "launcher.lock", "old content");
    LauncherLock lock(root);
    EXPECT_EQ(inAnotherProcess(root), "Un autre lanceur est déjà ouvert.");
  }
  // The lock was released when its scope ended, so the child now takes it.
  EXPECT_EQ(inAnotherProcess(root), "");
  EXPECT_EQ(oravel::testing::readFile(root / "launcher.lock"), "old content");
}

TEST_F(LauncherLockTest, AKilledHolderLeavesNoStaleLock) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The holder signals readiness only after it has locked, then pauses until it is killed. The
    // _exit(1) is reached only if taking the lock throws.
    const std::string message = failureOf([&] { LauncherLock lock(root); (void)!::write(ready[1], "y", 1); ::pause(); });
    ::_exit(1);
  }
  char answer = 0;
  // This read blocks until the holder has the lock, so the refusal checked next does not race with
  // the holder starting up.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(failureOf([&] { LauncherLock lock(root); }), "Un autre lanceur est déjà ouvert.");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // A holder killed with SIGKILL runs no cleanup, yet the lock is free afterwards.
  EXPECT_EQ(failureOf([&] { LauncherLock lock(root); }), "");
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(LauncherLockTest, LinksAndMissingRootsAreRefused) {
  fs::create_symlink(root / "elsewhere", root / "launcher.lock");
  EXPECT_EQ(failureOf([&] { LauncherLock lock(root); }), "Lien symbolique refusé.");
  EXPECT_FALSE(fs::exists(root / "elsewhere"));
  // A missing root is reported as an access failure and is not created.
  EXPECT_EQ(failureOf([&] { LauncherLock lock(root / "missing"); }), "Impossible d’accéder au dossier du lanceur.");
  EXPECT_FALSE(fs::exists(root / "missing"));
}

}  // namespace
}  // namespace qrn::launcher
