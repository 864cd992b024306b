// The Windows game monitor, with this test program as the game: started again with
// QUARRION_MONITOR_TEST_GAME set, it plays the part named there before any test runs. (The Linux
// monitor is tested with the sample games in launcher/game/monitor_test.cpp.)
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/monitored_game.h"

namespace oravel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* roleVariable = "QUARRION_MONITOR_TEST_GAME";

void say(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

__attribute__((noinline)) void crashInsideTheGame(volatile int* where) { *where = 42; }

LONG CALLBACK takeOwnException(EXCEPTION_POINTERS* pointers) {
  return pointers->ExceptionRecord->ExceptionCode == 0xE0000001u ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

// The game's parts; each ends the process.
struct GameRole {
  GameRole() {
    const char* role = std::getenv(roleVariable);
    if (role == nullptr) return;
    const std::string name = role;
    if (name == "arguments") {
      int count = 0;
      LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
      for (int i = 1; i < count; ++i) {
        char text[4096];
        const int size = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, text, sizeof text, nullptr, nullptr);
        say(std::string(text, size > 0 ? size - 1 : 0) + "|\n");
      }
      const char* given = std::getenv("QUARRION_GIVEN");
      say(std::string("given=") + (given ? given : "(none)") + "\n");
      say(std::string("withheld=") + (std::getenv("QUARRION_WITHHELD") ? "present" : "(none)") + "\n");
      ExitProcess(0);
    }
    if (name == "exit77") ExitProcess(77);
    if (name == "handled") {
      // A first-chance exception the game handles itself: no dump, a normal end.
      AddVectoredExceptionHandler(1, takeOwnException);
      RaiseException(0xE0000001u, 0, 0, nullptr);
      OutputDebugStringA("Quarrion: unhandled application fault");  // not the marker: no dump either
      ExitProcess(0);
    }
    if (name == "crash") crashInsideTheGame(nullptr);
    ExitProcess(3);
  }
};
const GameRole role;

fs::path thisProgram() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, size));
}

class MonitoredGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("monitored-game-" + std::to_string(GetCurrentProcessId()));
    removeFolder();
    fs::create_directories(folder_);
  }
  void TearDown() override { removeFolder(); }

  // Wine closes the handles of an ended game a few tens of milliseconds after its process handle
  // is signalled: its log may still be open for a moment.
  void removeFolder() const {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code error;
      fs::remove_all(folder_, error);
      if (!error) return;
      Sleep(20);
    }
    fs::remove_all(folder_);
  }

  MonitoredGame game(const std::string& role, bool watched) const {
    MonitoredGame game;
    game.executable = thisProgram();
    game.arguments = {"quarrion.exe"};
    game.environment = {std::string(roleVariable) + "=" + role};
    game.workingFolder = folder_;
    game.log = folder_ / "game.log";
    if (watched) game.dump = folder_ / "dump.bin";
    return game;
  }

  std::string log() const {
    std::ifstream in(folder_ / "game.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(MonitoredGameTest, PassesHardArgumentsAndTheGamesEnvironmentOnly) {
  const char* hard[] = {"", "two words", "quote\"inside", "trailing\\", "\\\\server\\share\\", "back\\\"quote",
                        "tab\there", "é ü 日本", "a\\\\\"b", "ends with quote\""};
  SetEnvironmentVariableA("QUARRION_WITHHELD", "secret");
  for (const bool watched : {false, true}) {
    MonitoredGame game = this->game("arguments", watched);
    for (const char* argument : hard) game.arguments.push_back(argument);
    game.environment.push_back("QUARRION_GIVEN=yes");
    game.withheldVariables = {"QUARRION_WITHHELD"};
    const MonitoredExit exit = runMonitoredGame(game);
    EXPECT_EQ(exit.exitCode, 0u) << watched;
    EXPECT_FALSE(exit.dumpWritten);
    std::string expected;
    for (const char* argument : hard) expected += std::string(argument) + "|\n";
    expected += "given=yes\nwithheld=(none)\n";
    EXPECT_EQ(log(), expected) << watched;
  }
  SetEnvironmentVariableA("QUARRION_WITHHELD", nullptr);
}

TEST_F(MonitoredGameTest, GivesTheGamesExitCodeAndLeavesAHandledExceptionToTheGame) {
  const struct {
    const char* role;
    bool watched;
    std::uint32_t exitCode;
  } cases[] = {{"exit77", false, 77}, {"exit77", true, 77}, {"handled", true, 0}, {"unknown", true, 3}};
  for (const auto& c : cases) {
    const MonitoredExit exit = runMonitoredGame(game(c.role, c.watched));
    EXPECT_EQ(exit.exitCode, c.exitCode) << c.role;
    EXPECT_EQ(exit.signal, 0) << c.role;
    EXPECT_FALSE(exit.dumpWritten) << c.role;
    EXPECT_FALSE(fs::exists(folder_ / "dump.bin")) << c.role;
  }
}

TEST_F(MonitoredGameTest, AGameThatCannotStartIsReportedInFrench) {
  MonitoredGame missing = game("exit77", true);
  missing.executable = folder_ / "absent.exe";
  try {
    runMonitoredGame(missing);
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Démarrage du jeu impossible.");
  }
}

TEST_F(MonitoredGameTest, KeepsADumpAlreadyThereAndStartsWithoutALogItCannotUse) {
  // The first dump of a run stays: a file already at the dump's place is never replaced.
  std::ofstream(folder_ / "dump.bin", std::ios::binary) << "earlier";
  const MonitoredExit crashed = runMonitoredGame(game("crash", true));
  EXPECT_EQ(crashed.exitCode, static_cast<std::uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_FALSE(crashed.dumpWritten);
  std::ifstream dump(folder_ / "dump.bin", std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "earlier");

  // A folder where the log should be: the game runs with no output redirected.
  MonitoredGame unusableLog = game("exit77", true);
  fs::create_directories(folder_ / "log-folder");
  unusableLog.log = folder_ / "log-folder";
  EXPECT_EQ(runMonitoredGame(unusableLog).exitCode, 77u);
  EXPECT_TRUE(fs::is_directory(folder_ / "log-folder"));
}

TEST_F(MonitoredGameTest, ACrashNoHandlerTakesIsDumpedOnceAndEndsTheGame) {
  // Writing the dump takes 10 to 40 seconds under Wine: the one test that writes one.
  const MonitoredExit exit = runMonitoredGame(game("crash", true));
  EXPECT_EQ(exit.exitCode, static_cast<std::uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_TRUE(exit.dumpWritten);
  std::ifstream dump(folder_ / "dump.bin", std::ios::binary);
  char magic[4] = {};
  dump.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "MDMP");
  const auto size = fs::file_size(folder_ / "dump.bin");
  EXPECT_GE(size, 32u);
  EXPECT_LE(size, 2u * 1024 * 1024);
  // QUARRION_KEEP_DUMP names a place to keep the dump for a debugger (lldb, with this program).
  if (const char* keep = std::getenv("QUARRION_KEEP_DUMP")) fs::copy_file(folder_ / "dump.bin", keep);
}

}  // namespace
}  // namespace oravel::platform
#endif
