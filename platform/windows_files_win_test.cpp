// The Windows files of the platform layer: folders opened relative to a held handle, locks,
// replacement of a held file, private folders, processes, the local channel and entry status.
// Started again with ORAVEL_PROCESS_TEST_ROLE set, this program plays the started program's part
// before any test runs. (The Linux build tests the same facilities in their own test files.)
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_replace.h"
#include "platform/entry_status.h"
#include "platform/file_lock.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/local_channel.h"
#include "platform/ownership.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "tests/support/temp_folder.h"
#include "tests/support/under_wine.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;

// Set in a started copy's environment through ProcessStart::extraEnvironment, this picks the part
// StartedRole plays.
constexpr const char* startedRoleVariable = "ORAVEL_PROCESS_TEST_ROLE";

// The started program's parts; each ends the process.
struct StartedRole {
  // Runs during static initialisation, before the test framework gets control, so a started copy
  // never runs tests. Without the variable it returns and the program tests normally.
  StartedRole() {
    const char* role = std::getenv(startedRoleVariable);
    if (role == nullptr) return;
    const std::string name = role;
    if (name == "arguments") {
      // Its arguments, as the C runtime's rule splits the command line, one per line, and the
      // variable the caller added.
      int count = 0;
      // The test compares the arguments the started program recovers from its command line with
      // those it asked for, so any quoting error shows up.
      LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
      std::string text;
      // Each argument goes through fs::path to UTF-8, so non-ASCII text such as "Données ’…"
      // compares byte for byte.
      for (int i = 0; i < count; ++i) text += utf8(fs::path(arguments[i])) + "\n";
      const wchar_t* added = _wgetenv(L"ORAVEL_ADDED");
      text += "added=" + (added ? utf8(fs::path(added)) : std::string("(none)")) + "\n";
      // Binary mode keeps "\n" from becoming "\r\n", which would break the exact comparison.
      std::ofstream(std::getenv("ORAVEL_PROCESS_TEST_OUT"), std::ios::binary) << text;
      // Code 7 is what the argument test expects, distinct from the default 3.
      ExitProcess(7);
    }
    // "sleep" waits a minute so a test can see it running and kill it; unkilled, it still ends
    // with 3.
    if (name == "sleep") Sleep(60000);
    ExitProcess(3);
  }
};
// A namespace-scope object, so its constructor runs as the program loads.
const StartedRole startedRole;

// The path of this test program, for starting a copy of itself; the returned size is the
// characters written, so none of the rest of the buffer is kept.
fs::path testProgram() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, size));
}

// Reads the whole file as bytes.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProcessWindows, PassesHardArgumentsTheAddedVariableAndTheExitCode) {
  const oravel::testing::TempFolder temp{"oravel-process"};
  // Each of these arguments tests a quoting rule. The first is the program name. The others: an
  // empty argument, spaces, an inner quote, trailing and doubled leading backslashes, backslashes
  // before a quote, a lone tab and non-ASCII text.
  const std::vector<std::string> arguments = {
      "program", "", "two words", "quote\"inside", "ends with\\", "\\\\server\\share\\", "a\\\\\"b", "\t", "Données ’…",
  };
  ProcessStart request;
  request.executable = testProgram();
  request.arguments = arguments;
  // ORAVEL_ADDED has a non-ASCII value to check the environment travels as Unicode. The last entry
  // tells the copy where to write.
  request.extraEnvironment = {std::string(startedRoleVariable) + "=arguments", "ORAVEL_ADDED=là",
                              "ORAVEL_PROCESS_TEST_OUT=" + utf8(temp.path() / "out.txt")};
  request.inheritStandardHandles = false;
  Process process = Process::start(request);
  EXPECT_GT(process.id(), 0);
  // wait gives an empty value when its time runs out; 60 seconds allows for a slow start.
  const auto end = process.wait(std::chrono::seconds(60));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 7);
  EXPECT_EQ(end->signal, 0);
  std::string expected;
  // Every argument, "program" included, on its own line, then the added variable's line.
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(contentOf(temp.path() / "out.txt"), expected + "added=là\n");
}

TEST(ProcessWindows, WaitsWithinItsTimeAndKillsWhatItStarted) {
  ProcessStart request;
  request.executable = testProgram();
  request.arguments = {"program"};
  request.extraEnvironment = {std::string(startedRoleVariable) + "=sleep"};
  request.inheritStandardHandles = false;
  Process process = Process::start(request);
  // A 50 ms wait must run out while the copy sleeps, leaving it running.
  EXPECT_FALSE(process.wait(std::chrono::milliseconds(50)));
  EXPECT_TRUE(process.running());
  process.kill();
  const auto end = process.wait(std::chrono::seconds(30));
  ASSERT_TRUE(end);
  // A killed process ends with some nonzero code; the exact value is not checked.
  EXPECT_NE(end->code, 0);

  // Starting an executable that does not exist throws rather than returning a Process.
  request.executable = testProgram().parent_path() / "missing-program.exe";
  EXPECT_THROW(Process::start(request), std::runtime_error);
}

TEST(FolderHandleWindows, ReachesEntriesRelativeToTheHeldFolder) {
  const oravel::testing::TempFolder temp{"oravel-folder"};
  // "child" and "file.txt" exist; "absent" never does.
  fs::create_directory(temp.path() / "child");
  std::ofstream(temp.path() / "file.txt") << "x";
  std::error_code error;
  const FolderHandle folder = FolderHandle::open(temp.path(), error);
  ASSERT_TRUE(folder.valid()) << error.message();

  struct Case {
    const char* name;
    EntryKind kind;
  };
  for (const Case& c : {Case{"child", EntryKind::folder}, Case{"file.txt", EntryKind::file},
                        Case{"absent", EntryKind::missing}}) {
    // A missing entry is reported as EntryKind::missing without setting error.
    EXPECT_EQ(folder.kindOf(c.name, error), c.kind) << c.name;
    EXPECT_FALSE(error) << c.name << ": " << error.message();
  }
  // One component only: nothing above or beside the folder is reached through it.
  for (const char* name : {"..", "child\\..\\file.txt", "C:\\Windows", "child/x", ""}) {
    // A parent, a path through a child, an absolute path, a forward-slash path and an empty name
    // must each fail and set error.
    EXPECT_FALSE(folder.openChild(name, error).valid()) << name;
    EXPECT_TRUE(error) << name;
  }
  EXPECT_FALSE(folder.openChild("file.txt", error).valid());
  // These are compared with portable errc values, which works because errorCode maps Windows
  // errors onto them.
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_FALSE(folder.openChild("absent", error).valid());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  // createFile makes a new entry; the second call for the same name fails with file_exists instead
  // of overwriting.
  FileHandle created = folder.createFile("new.bin", error);
  ASSERT_TRUE(created.valid()) << error.message();
  EXPECT_TRUE(created.writeAll("abc", 3));
  EXPECT_TRUE(created.close());
  EXPECT_EQ(contentOf(temp.path() / "new.bin"), "abc");
  EXPECT_FALSE(folder.createFile("new.bin", error).valid());
  EXPECT_EQ(error, std::errc::file_exists);

  std::vector<std::string> names;
  for (const fs::path& name : folder.list(error)) names.push_back(utf8(name));
  // Sorted so the test does not depend on listing order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"child", "file.txt", "new.bin"}));

  // The flag says whether the entry must be a folder. "child" as a file and "file.txt" as a folder
  // both fail, and only the matching call removes.
  EXPECT_FALSE(folder.removeChild("child", false, error));
  EXPECT_FALSE(folder.removeChild("file.txt", true, error));
  EXPECT_TRUE(folder.removeChild("file.txt", false, error)) << error.message();
  const FolderHandle child = folder.openChild("child", error);
  ASSERT_TRUE(child.valid());
  // stillAt tells whether the held handle and the path name the same folder; after the rename the
  // old path no longer does.
  EXPECT_TRUE(child.stillAt(temp.path() / "child"));
  fs::rename(temp.path() / "child", temp.path() / "moved");
  EXPECT_FALSE(child.stillAt(temp.path() / "child"));
  // Wine reopens a folder handle by its name: after a rename it no longer reaches the folder.
  if (!oravel::testing::runningUnderWine()) {
    EXPECT_TRUE(child.stillAt(temp.path() / "moved"));
  }
  // This confirms the earlier removeChild really deleted the file.
  EXPECT_FALSE(fs::exists(temp.path() / "file.txt"));

  // FolderHandle::open on a file gives not_a_directory too.
  EXPECT_FALSE(FolderHandle::open(temp.path() / "new.bin", error).valid());
  EXPECT_EQ(error, std::errc::not_a_directory);
}

TEST(FileLockWindows, ExcludesAnotherOpeningUntilReleased) {
  const oravel::testing::TempFolder temp{"oravel-lock"};
  ExclusiveFileLock first, second;
  // Both locks are in one process, so the lock excludes a second opening even from the same
  // process.
  EXPECT_EQ(first.tryLock(temp.path() / "launcher.lock"), LockResult::locked);
  EXPECT_EQ(second.tryLock(temp.path() / "launcher.lock"), LockResult::heldByAnother);
  first.unlock();
  EXPECT_EQ(second.tryLock(temp.path() / "launcher.lock"), LockResult::locked);
  fs::create_directory(temp.path() / "folder.lock");
  // A folder at the lock path gives failed, not heldByAnother.
  EXPECT_EQ(first.tryLock(temp.path() / "folder.lock"), LockResult::failed);

  const BesideLock held(temp.path() / "state.json", LockFileReaders::currentUser);
  EXPECT_TRUE(held.held());
  std::atomic<bool> stop{false};
  // The second BesideLock's constructor blocks while the first is held, until this thread sets the
  // flag after 100 ms.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  const BesideLock waiting(temp.path() / "state.json", LockFileReaders::currentUser, &stop);
  stopper.join();
  // stopped means it gave up on the flag rather than acquiring the lock.
  EXPECT_EQ(waiting.outcome(), BesideLock::Outcome::stopped);
}

TEST(ReplaceFileWindows, ReportsATargetHeldWithoutSharingAsBusy) {
  const oravel::testing::TempFolder temp{"oravel-held"};
  std::ofstream(temp.path() / "target") << "old";
  std::ofstream(temp.path() / "new") << "new";
  {
    // Share mode 0 denies any other opening, so replaceFile cannot replace the target and must
    // report busy rather than done.
    HANDLE held = CreateFileW((temp.path() / "target").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(replaceFile(temp.path() / "new", temp.path() / "target"), ReplaceResult::busy);
    CloseHandle(held);
  }
  // Once the handle is closed, the same call succeeds and the new content takes the target's name.
  EXPECT_EQ(replaceFile(temp.path() / "new", temp.path() / "target"), ReplaceResult::done);
  EXPECT_EQ(contentOf(temp.path() / "target"), "new");
}

TEST(InputFileWindows, KeepsWritersOutWhileOpenAndRefusesAFolder) {
  const oravel::testing::TempFolder temp{"oravel-input"};
  std::ofstream(temp.path() / "program.exe", std::ios::binary) << "MZ";
  InputFile input;
  ASSERT_EQ(input.open(temp.path() / "program.exe"), InputFile::Opened::done);
  EXPECT_EQ(input.size(), 2u);
  // Write access is asked with full sharing; it must still fail because the InputFile holds the
  // file without sharing writes.
  HANDLE writer = CreateFileW((temp.path() / "program.exe").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  input.close();

  // A folder yields special and a missing path yields missing, not done.
  EXPECT_EQ(input.open(temp.path()), InputFile::Opened::special);
  EXPECT_EQ(input.open(temp.path() / "absent"), InputFile::Opened::missing);
}

TEST(EntryStatusWindows, TellsWhatStandsThere) {
  const oravel::testing::TempFolder temp{"oravel-status"};
  std::ofstream(temp.path() / "file") << "x";
  std::error_code error;
  EXPECT_EQ(entryStatus(temp.path() / "file", error).type(), fs::file_type::regular);
  EXPECT_EQ(entryStatus(temp.path(), error).type(), fs::file_type::directory);
  EXPECT_EQ(entryStatus(temp.path() / "absent", error).type(), fs::file_type::not_found);
  // For a missing entry the type is not_found and error is also set.
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // The overload without error_code gives not_found as well.
  EXPECT_EQ(entryStatus(temp.path() / "absent").type(), fs::file_type::not_found);
}

TEST(OwnershipWindows, APrivateFolderIsTheUsersAlone) {
  if (oravel::testing::runningUnderWine()) {
    GTEST_SKIP() << "Wine keeps a file's Unix permission bits, not the access list set on it (everyone may read "
                    "a folder made private); the Linux build checks private folders";
  }
  const oravel::testing::TempFolder temp{"oravel-private"};
  std::error_code error;
  ASSERT_TRUE(createPrivateFolder(temp.path() / "state", error)) << error.message();
  // On a folder that already exists createPrivateFolder returns false without an error.
  EXPECT_FALSE(createPrivateFolder(temp.path() / "state", error));
  EXPECT_FALSE(error);
  const Protection protection = protectionOf(temp.path() / "state");
  EXPECT_TRUE(protection.found);
  EXPECT_TRUE(protection.folder);
  EXPECT_EQ(protection.owner, Owner::currentUser);
  EXPECT_FALSE(protection.othersMayWrite);
  EXPECT_TRUE(ownedByCurrentUserAndPrivate(temp.path() / "state"));
  // Applying makePrivateFolder to a folder already private still reports done.
  EXPECT_EQ(makePrivateFolder(temp.path() / "state"), MadePrivate::done);
  EXPECT_FALSE(protectionOf(temp.path() / "absent").found);
}

TEST(LocalChannelWindows, DeliversALineToTheListenerOfThatFolderOnly) {
  const oravel::testing::TempFolder temp{"oravel-channel"};
  fs::create_directory(temp.path() / "other");
  LocalListener listener;
  // The listener is tied to this folder and name, so a sender to "other" with the same name
  // reaches nothing.
  ASSERT_EQ(listener.open(temp.path(), "launcher.socket"), LocalListener::Opened::done);

  EXPECT_TRUE(sendLocalMessage(temp.path(), "launcher.socket", "show"));
  EXPECT_FALSE(sendLocalMessage(temp.path() / "other", "launcher.socket", "show"));
  // A 64-character message is refused by the sender.
  EXPECT_FALSE(sendLocalMessage(temp.path(), "launcher.socket", std::string(64, 'x')));
  std::vector<std::string> received;
  // Delivery is asynchronous, so take is polled up to 100 times with 20 ms pauses, about two
  // seconds in all.
  for (int attempt = 0; attempt < 100 && received.empty(); ++attempt) {
    for (std::string& message : listener.take()) received.push_back(std::move(message));
    if (received.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one "show" must arrive; neither refused send delivers anything.
  EXPECT_EQ(received, std::vector<std::string>{"show"});
}

}  // namespace
}  // namespace oravel::platform
#endif
