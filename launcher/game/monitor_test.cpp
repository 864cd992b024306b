// The monitor driven by the real sample game: started, traced, dumped and reported as a player's
// session would be. The game's behaviour is chosen through the environment it inherits.
#include "launcher/game/monitor.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/game/crash_folder.h"
#include "launcher/game/game_run.h"
#include "launcher/online/test_account_service.h"
#include "launcher/online/test_user_config.h"
#include "platform/process_dump_linux.h"
#include "tests/service/service_test_data.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::launcher {
namespace {

namespace fs = std::filesystem;
using oravel::testing::readFile;
using oravel::testing::runProgram;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;
using qrn::online::PlaytestStatus;
using oravel::platform::largestDump;
using oravel::platform::smallestDump;
using oravel::platform::writeDumpFile;

// The sample game's folder is the parent of the sample executable path fixed at build time.
const fs::path sampleRoot = fs::path(QUARRION_SAMPLE_PATH).parent_path();
// A 40-digit hexadecimal commit, checked back verbatim in reports and events.
constexpr const char* commit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* revision = "r42";

// The stream types of a minidump's directory.
std::vector<std::uint32_t> streamTypes(const std::string& dump) {
  // Reads the minidump header and directory. The stream count is at offset 8 and the directory
  // offset at 12, and each 12-byte directory entry begins with its stream type.
  std::uint32_t count = 0, directory = 0;
  std::memcpy(&count, dump.data() + 8, 4);
  std::memcpy(&directory, dump.data() + 12, 4);
  std::vector<std::uint32_t> types(count);
  for (std::uint32_t i = 0; i < count; ++i) std::memcpy(&types[i], dump.data() + directory + 12 * i, 4);
  return types;
}

// Each test gets a fresh temporary tree, a session pointing into it, and hooks that count launches
// and flushes instead of reaching any service.
class Session : public ::testing::Test {
 protected:
  // The release is copied to "installation/releases/r42" so the game runs from the same layout the
  // engine installs.
  void SetUp() override {
    // An installed release as the engine lays it out, holding a copy of the sample game.
    session.gameRoot = temp / "installation/releases/r42";
    fs::create_directories(session.gameRoot.parent_path());
    fs::copy(sampleRoot, session.gameRoot, fs::copy_options::recursive);
    session.stateRoot = temp / "state";
    session.commit = commit;
    session.revision = revision;
    fs::create_directories(session.stateRoot);
    // Returning an empty path means no performance report, while each call is still counted.
    telemetry.recordLaunch = [this] {
      ++launches;
      return fs::path();
    };
    // Crash folders go below temp/diagnostics, which crashFolders inspects.
    telemetry.diagnosticsDirectory = [this] { return temp / "diagnostics"; };
    telemetry.flushInBackground = [this] { ++flushes; };
  }
  // The sample's behaviour variables are cleared so that later tests do not inherit them.
  void TearDown() override {
    unsetenv("QUARRION_SAMPLE_BEHAVIOUR");
    unsetenv("QUARRION_SAMPLE_PHASE");
  }

  // The game inherits these variables through the monitor. The account check is skipped by passing
  // allowed directly.
  int play(const std::string& behaviour, const std::string& phase = "playing") {
    setenv("QUARRION_SAMPLE_BEHAVIOUR", behaviour.c_str(), 1);
    setenv("QUARRION_SAMPLE_PHASE", phase.c_str(), 1);
    return monitorWithAccess(session, PlaytestStatus::allowed, telemetry);
  }

  // The crash folders left below the diagnostics directory.
  std::vector<fs::path> crashFolders() const {
    std::vector<fs::path> folders;
    // No "crashes" folder counts as no crash folders.
    if (!fs::exists(temp / "diagnostics/crashes")) return folders;
    for (const auto& entry : fs::directory_iterator(temp / "diagnostics/crashes")) folders.push_back(entry.path());
    return folders;
  }

  nlohmann::json onlyReport() const {
    const std::vector<fs::path> folders = crashFolders();
    // The error message states the count found when it is not exactly one.
    if (folders.size() != 1) throw std::runtime_error(std::to_string(folders.size()) + " crash folders");
    return nlohmann::json::parse(readFile(folders[0] / "report.json"));
  }

  TempFolder temp;
  MonitorSession session;
  MonitorTelemetry telemetry;
  int launches = 0;
  int flushes = 0;
};

// Runs the sample through each kind of end and checks the monitor code, the flush, and every field
// of any kept report.
TEST_F(Session, EachEndOfTheGameGivesItsExitCodeAndReport) {
  struct Case {
    const char* behaviour;
    const char* phase;
    int monitorCode;
    bool report;
    std::uint32_t exitCode;
    int signal;
    const char* dump;
    const char* reportedPhase;
  };
  // Signal exit codes are 128 plus the signal: 139 is SIGSEGV (11), 134 is SIGABRT (6) and 133 is
  // SIGTRAP (5). An exit with 3 and no monitor dump keeps a report whose dump is "none".
  const Case cases[] = {
      {"exit0", "playing", 0, false, 0, 0, "", ""},
      {"handled-fault", "playing", 0, false, 0, 0, "", ""},  // the game's own handler recovers: no dump
      {"exit:3", "playing", 3, true, 3, 0, "none", "playing"},
      {"crash", "playing", 3, true, 139, 11, "minidump", "playing"},
      {"crash", "startup", 3, true, 139, 11, "minidump", "startup"},
      {"thread-crash", "loading", 3, true, 139, 11, "minidump", "loading"},
      {"abort", "playing", 3, true, 134, 6, "minidump", "playing"},
      {"breakpoint", "playing", 3, true, 133, 5, "minidump", "playing"},  // passed to the game, which has no handler
      {"dump-then-exit", "playing", 3, true, 3, 0, "minidump", "playing"},
      {"dump-then-crash", "playing", 3, true, 139, 11, "minidump", "playing"},
      {"wrong-marker,exit:3", "playing", 3, true, 3, 0, "none", "playing"},
      {"wide-marker,exit:3", "playing", 3, true, 3, 0, "none", "playing"},
      {"fake-dump,exit:3", "playing", 3, true, 3, 0, "none", "playing"},  // the game's own "dump.bin"
      {"phase-pipe,exit:3", "playing", 3, true, 3, 0, "none", "unknown"},  // never waits on a pipe
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.behaviour) + " in " + row.phase);
    // Each row starts without a diagnostics folder, so crashFolders sees only this row's folder.
    fs::remove_all(temp / "diagnostics");
    flushes = 0;
    EXPECT_EQ(play(row.behaviour, row.phase), row.monitorCode);
    // Every row, clean ends included, flushes exactly once.
    EXPECT_EQ(flushes, 1);
    if (!row.report) {
      EXPECT_TRUE(crashFolders().empty());
      continue;
    }
    const nlohmann::json report = onlyReport();
    const fs::path folder = crashFolders()[0];
    EXPECT_EQ(report.at("schema"), 1);
    EXPECT_EQ(report.at("id"), folder.filename().string());
    // The id is the folder's own name, 64 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(report.at("id").get<std::string>(), std::regex("[0-9a-f]{64}")));
    // The expected platform pins these tests to Linux on x64.
    EXPECT_EQ(report.at("platform"), "linux-x64");
    EXPECT_EQ(report.at("commit"), commit);
    EXPECT_EQ(report.at("revision"), revision);
    EXPECT_EQ(report.at("exitCode"), row.exitCode);
    EXPECT_EQ(report.at("signal"), row.signal);
    EXPECT_GE(report.at("elapsedMs").get<std::int64_t>(), 0);
    EXPECT_EQ(report.at("phase"), row.reportedPhase);
    EXPECT_EQ(report.at("dump"), row.dump);
    if (std::string(row.dump) == "minidump") {
      const std::string dump = readFile(folder / "dump.bin");
      // "MDMP" is the minidump signature, and the size must respect the upper bound that validDump
      // checks.
      EXPECT_EQ(dump.substr(0, 4), "MDMP");
      EXPECT_LE(dump.size(), largestDump);
      // A requested dump has no exception; the crash after it leaves the first dump as it was.
      const bool requested = std::string(row.behaviour).rfind("dump", 0) == 0;
      const std::vector<std::uint32_t> types = streamTypes(dump);
      // Stream type 6 is the minidump exception stream; a crash dump has exactly one.
      EXPECT_EQ(std::count(types.begin(), types.end(), 6u), requested ? 0 : 1);
    }
  }
}

// The game's own 77 takes the unavailable code path, with no flush and no folder left behind.
TEST_F(Session, TheGameEndingWith77IsReportedLikeAnUnavailableCheckWithoutFlush) {
  EXPECT_EQ(play("exit77"), 7);
  EXPECT_EQ(flushes, 0);
  EXPECT_TRUE(crashFolders().empty());
}

// Every refused verdict gives its own code and starts nothing: no launch record, no flush, no
// diagnostics folder and no game log.
TEST_F(Session, AnAccountThatMayNotPlayNeverStartsTheGame) {
  const std::pair<PlaytestStatus, int> cases[] = {{PlaytestStatus::signInRequired, 4},
                                                   {PlaytestStatus::invitationRequired, 5},
                                                   {PlaytestStatus::agreementRequired, 6},
                                                   {PlaytestStatus::unavailable, 7}};
  for (const auto& [status, code] : cases) {
    // Passing the real telemetry hooks shows that the verdict check comes before any hook is
    // called.
    EXPECT_EQ(monitorWithAccess(session, status, telemetry), code);
  }
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(flushes, 0);
  EXPECT_FALSE(fs::exists(temp / "diagnostics"));
  EXPECT_FALSE(fs::exists(session.stateRoot / "game.log"));
}

// An empty release has no executable, so runGame throws: the code is 2, the folder made beforehand
// is removed, and nothing is flushed.
TEST_F(Session, AGameThatCannotStartEndsWith2AndLeavesNoCrashFolder) {
  session.gameRoot = temp / "empty";
  fs::create_directories(session.gameRoot);
  EXPECT_EQ(play("exit0"), 2);
  EXPECT_TRUE(crashFolders().empty());
  EXPECT_EQ(flushes, 0);
}

TEST_F(Session, WithoutCrashFolderTheGameRunsUntracedAndAnAbnormalEndGives1) {
  // Three ways to end up with no crash folder: no hook, a hook that throws, and "crashes" being a
  // link to another folder.
  const std::vector<std::function<void()>> noFolder = {
      [this] { telemetry.diagnosticsDirectory = nullptr; },
      [this] { telemetry.diagnosticsDirectory = []() -> fs::path { throw std::runtime_error("pas de dossier"); }; },
      [this] {
        fs::create_directories(temp / "elsewhere");
        fs::create_directories(temp / "diagnostics");
        fs::create_directory_symlink(temp / "elsewhere", temp / "diagnostics/crashes");
      },
  };
  for (const auto& arrange : noFolder) {
    fs::remove_all(temp / "diagnostics");
    arrange();
    flushes = 0;
    // A crash with no folder gives 1 and still flushes once.
    EXPECT_EQ(play("crash"), 1);
    EXPECT_EQ(flushes, 1);
    // A link's target is never written into, whether it exists or not.
    EXPECT_TRUE(!fs::exists(temp / "elsewhere") || fs::is_empty(temp / "elsewhere"));
  }
}

// A launch record that throws must not stop the game. A returned path must reach the game, which
// writes a report with schema 1 there.
TEST_F(Session, AFailedLaunchRecordStillStartsTheGameAndTheReportPathReachesIt) {
  telemetry.recordLaunch = []() -> fs::path { throw std::runtime_error("file d’attente illisible"); };
  EXPECT_EQ(play("exit0"), 0);

  telemetry.recordLaunch = [this] { return temp / "session.json"; };
  EXPECT_EQ(play("exit0"), 0);
  EXPECT_EQ(nlohmann::json::parse(readFile(temp / "session.json")).at("schema"), 1);
  const nlohmann::json progress = nlohmann::json::parse(readFile(session.stateRoot / "progression.json"));
  // The save file counts both runs, which shows the failed record did not skip the first one.
  EXPECT_EQ(progress.at("sessions"), 2);
}

// The log is replaced rather than appended to, so old content is gone. A link at its place is left
// alone with its target unchanged, and a pipe at its place does not hang the run.
TEST_F(Session, TheGameLogTakesBothStreamsAndIsNeverALinkOrAPipe) {
  writeFile(session.stateRoot / "game.log", "ancienne session\n");
  EXPECT_EQ(play("exit0"), 0);
  const std::string log = readFile(session.stateRoot / "game.log");
  EXPECT_EQ(log.find("ancienne session"), std::string::npos);
  EXPECT_NE(log.find("quarrion: démarrage sous le moniteur"), std::string::npos);
  EXPECT_NE(log.find("fin de partie"), std::string::npos);

  fs::remove(session.stateRoot / "game.log");
  writeFile(temp / "target.txt", "intact");
  fs::create_symlink(temp / "target.txt", session.stateRoot / "game.log");
  EXPECT_EQ(play("exit0"), 0);
  EXPECT_EQ(readFile(temp / "target.txt"), "intact");
  EXPECT_TRUE(fs::is_symlink(session.stateRoot / "game.log"));

  fs::remove(session.stateRoot / "game.log");
  ASSERT_EQ(mkfifo((session.stateRoot / "game.log").c_str(), 0644), 0);
  EXPECT_EQ(play("exit0"), 0);
}

TEST_F(Session, TheGameGetsItsCommandLineAndEnvironment) {
  // A crash directory set in the monitor's own environment must not stop a clean run.
  setenv("QUARRION_CRASH_DIR", "/nowhere", 1);
  session.editor = true;
  EXPECT_EQ(play("exit0"), 0);
  unsetenv("QUARRION_CRASH_DIR");
  // The editor flag reaches the game, which logs that it opened the editor.
  EXPECT_NE(readFile(session.stateRoot / "game.log").find("atelier ouvert"), std::string::npos);

  // Aggregate order is gameRoot, stateRoot, performanceReport, editor, crashFolder. A root
  // containing a space stays a single argument.
  GameRun run{"/games/quarrion dir", "/state", "", true, ""};
  EXPECT_EQ(gameArguments(run), (std::vector<std::string>{"/games/quarrion dir/quarrion", "--root", "/games/quarrion dir",
                                                          "--save", "/state/progression.json", "--editor"}));
  run.performanceReport = "/state/s.json";
  run.editor = false;
  EXPECT_EQ(gameArguments(run).back(), "/state/s.json");
  // Five fixed elements come first, so the report flag sits at index 5 and its path comes last.
  EXPECT_EQ(gameArguments(run)[5], "--performance-report");
}

// The dump opens in lldb at the crashing thread, with the game's function in the backtrace and
// the modules by name.
TEST_F(Session, LldbOpensACrashDumpAtTheCrashingThread) {
  // lldb must select the faulting thread: thread 1 for "crash" and thread 2 for "thread-crash".
  const std::pair<const char*, const char*> cases[] = {{"crash", "#1"}, {"thread-crash", "#2"}};
  for (const auto& [behaviour, selected] : cases) {
    SCOPED_TRACE(behaviour);
    fs::remove_all(temp / "diagnostics");
    ASSERT_EQ(play(behaviour), 3);
    const fs::path dump = crashFolders().at(0) / "dump.bin";
    // The dump names its modules without their folders: lldb is given the game's executable.
    const auto lldb = runProgram({"/usr/bin/lldb", "-b", (session.gameRoot / "quarrion").string(), "-c", dump.string(),
                                  "-o", "thread list", "-o", "bt", "-o", "image list"},
                                 {}, std::chrono::seconds(120));
    // Each run is bounded by 120 seconds.
    EXPECT_EQ(lldb.exitCode, 0) << lldb.err;
    const std::string text = lldb.out;
    // lldb marks its selected thread with "* ".
    EXPECT_NE(text.find(std::string("* thread ") + selected), std::string::npos) << text;
    EXPECT_NE(text.find("SIGSEGV"), std::string::npos) << text;
    EXPECT_NE(text.find("crashOnPurpose"), std::string::npos) << text;
    EXPECT_NE(text.find(" quarrion"), std::string::npos) << text;
    EXPECT_NE(text.find("libc.so.6"), std::string::npos) << text;
  }
}

// Text as it may sit in a dump: as bytes, and as the UTF-16 of the dump's strings.
bool dumpHolds(const std::string& dump, const std::string& text) {
  // For ASCII text such as these markers, each byte followed by a zero byte is its UTF-16LE form.
  std::string wide;
  for (const char c : text) wide += std::string{c, '\0'};
  return dump.find(text) != std::string::npos || dump.find(wide) != std::string::npos;
}

// A player's secrets in the game's environment, its arguments (the folders it is given) and its
// stack never reach the dump, nor does any folder of their home; the dump still gives lldb its
// backtrace and the modules by name.
TEST_F(Session, ACrashDumpCarriesNoPersonalDataAndStillGivesItsBacktrace) {
  // Three distinct markers, each placed in only one channel: the environment, the state root path
  // that the game receives as an argument, and the game's stack.
  const std::string environmentMarker = "qrn-environment-marker-9f2b7d41c3";
  const std::string argumentMarker = "qrn-argument-marker-5c1e0a77b2";
  const std::string stackMarker = "qrn-stack-marker-3a8e61c05d7f44";
  // The home folder's last component plays a login name; every component of the path is checked
  // below.
  const fs::path home = temp / "home" / "qrn-login-ada";
  session.gameRoot = home / "Jeux" / "installation" / "releases" / "r42";
  fs::create_directories(session.gameRoot.parent_path());
  fs::copy(sampleRoot, session.gameRoot, fs::copy_options::recursive);
  // The argument marker reaches the game as part of its "--save" path.
  session.stateRoot = home / ("etat-" + argumentMarker);
  fs::create_directories(session.stateRoot);
  // HOME is saved first and restored right after the run, before the assertion, so a failed run
  // still leaves the environment as it was.
  const char* previousHome = std::getenv("HOME");
  const std::string savedHome = previousHome != nullptr ? previousHome : "";
  setenv("HOME", home.c_str(), 1);
  setenv("QRN_PLAYER_SECRET", environmentMarker.c_str(), 1);
  // The behaviour's suffix is the text the sample places on its stack before crashing.
  const int code = play("crash-with:" + stackMarker);
  unsetenv("QRN_PLAYER_SECRET");
  if (previousHome != nullptr) setenv("HOME", savedHome.c_str(), 1); else unsetenv("HOME");
  ASSERT_EQ(code, 3);

  const fs::path folder = crashFolders().at(0);
  const std::string dump = readFile(folder / "dump.bin");
  const std::string report = readFile(folder / "report.json");
  ASSERT_EQ(dump.substr(0, 4), "MDMP");
  std::vector<std::string> forbidden = {environmentMarker, argumentMarker, stackMarker};
  // Every component of the home path except the root is forbidden. For example, a home of
  // /a/b/qrn-login-ada adds "a", "b" and "qrn-login-ada".
  for (const fs::path& part : home) {
    if (part != "/") forbidden.push_back(part.string());
  }
  for (const std::string& text : forbidden) {
    EXPECT_FALSE(dumpHolds(dump, text)) << text;
    // The report is checked for plain bytes only.
    EXPECT_EQ(report.find(text), std::string::npos) << text;
  }

  // Even with personal data left out, the dump must still give a backtrace through both of the
  // game's functions and name its modules.
  const auto lldb = runProgram({"/usr/bin/lldb", "-b", (session.gameRoot / "quarrion").string(), "-c",
                                (folder / "dump.bin").string(), "-o", "bt", "-o", "image list"},
                               {}, std::chrono::seconds(120));
  EXPECT_EQ(lldb.exitCode, 0) << lldb.err;
  EXPECT_NE(lldb.out.find("SIGSEGV"), std::string::npos) << lldb.out;
  EXPECT_NE(lldb.out.find("crashOnPurpose"), std::string::npos) << lldb.out;
  EXPECT_NE(lldb.out.find("crashWithStackText"), std::string::npos) << lldb.out;
  EXPECT_NE(lldb.out.find("libc.so.6"), std::string::npos) << lldb.out;
  EXPECT_NE(lldb.out.find(" quarrion"), std::string::npos) << lldb.out;
}

TEST(CrashFolder, IdentifiersAreFreshAndFoldersEmpty) {
  TempFolder temp;
  // Each call creates temp/crashes if needed and a new folder beneath it.
  const fs::path first = prepareReport(temp.path());
  const fs::path second = prepareReport(temp.path());
  EXPECT_NE(first, second);
  EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(fs::is_empty(first));
  // An empty diagnostics path gives an empty path.
  EXPECT_TRUE(prepareReport({}).empty());
}

TEST(CrashFolder, OnlyTheFirstByteOfARegularPhaseFileCounts) {
  TempFolder temp;
  // Only a lowercase first byte of 's', 'l' or 'p' names a phase; an empty file or any other byte
  // gives "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"startup\n", "startup"}, {"l", "loading"}, {"playing", "playing"}, {"", "unknown"}, {"x", "unknown"},
      {"Playing", "unknown"}};
  for (const auto& [content, phase] : cases) {
    writeFile(temp / "phase", content);
    EXPECT_EQ(readPhase(temp.path()), phase) << content;
  }
  // A missing file gives "unknown", and so does a link, even when its target begins with 'p'.
  fs::remove(temp / "phase");
  EXPECT_EQ(readPhase(temp.path()), "unknown");
  writeFile(temp / "elsewhere", "p");
  fs::create_symlink(temp / "elsewhere", temp / "phase");
  EXPECT_EQ(readPhase(temp.path()), "unknown");
}

TEST(CrashFolder, DumpFilesOutsideTheirBoundsOrAlreadyThereAreNotWritten) {
  TempFolder temp;
  const fs::path dump = temp / "dump.bin";
  // Sizes one byte outside either bound are refused and leave no file.
  EXPECT_FALSE(writeDumpFile(dump, std::string(largestDump + 1, 'x')));
  EXPECT_FALSE(fs::exists(dump));
  EXPECT_FALSE(writeDumpFile(dump, std::string(smallestDump - 1, 'x')));
  EXPECT_FALSE(fs::exists(dump));
  // A size of exactly largestDump is accepted.
  EXPECT_TRUE(writeDumpFile(dump, std::string(largestDump, 'x')));
  EXPECT_EQ(fs::file_size(dump), largestDump);
  // An existing dump is never overwritten.
  EXPECT_FALSE(writeDumpFile(dump, std::string(64, 'y')));  // the first dump stays
  EXPECT_EQ(fs::file_size(dump), largestDump);
  fs::remove(dump);
  fs::create_symlink(temp / "target", dump);
  // A link in the dump's place is refused, and its target is not created.
  EXPECT_FALSE(writeDumpFile(dump, std::string(64, 'y')));
  EXPECT_FALSE(fs::exists(temp / "target"));

  GameExit written;
  written.dumpWritten = true;
  fs::remove(dump);
  writeFile(dump, std::string(largestDump + 1, 'x'));
  // With dumpWritten set, the size decides: one byte too many fails, while exactly smallestDump
  // passes.
  EXPECT_FALSE(validDump(temp.path(), written));
  writeFile(dump, std::string(smallestDump, 'x'));
  EXPECT_TRUE(validDump(temp.path(), written));
  // Without dumpWritten, the file is rejected whatever its size.
  EXPECT_FALSE(validDump(temp.path(), GameExit{}));
}

// Counts of 2, 10 and 12, all different from 11, each end with 2. HOME and the XDG folders point
// into temp, so any write would show, and temp must stay empty.
TEST(MonitorProcess, AWrongArgumentCountEndsWith2WithoutTouchingTheDisk) {
  TempFolder temp;
  const std::vector<std::string> environment = {"HOME=" + temp.path().string(),
                                                "XDG_DATA_HOME=" + (temp / "data").string(),
                                                "XDG_CONFIG_HOME=" + (temp / "config").string()};
  for (const std::size_t count : {2u, 10u, 12u}) {
    std::vector<std::string> arguments = {QUARRION_LAUNCHER_PATH, "--monitor-game"};
    while (arguments.size() < count) arguments.push_back((temp / "state").string());
    EXPECT_EQ(runProgram(arguments, environment).exitCode, 2) << count;
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

// Runs the real launcher in monitor mode against a test account service. The verdicts come in turn
// (signed out 4, not invited 5, agreement pending 6, service gone 7), then an allowed crash gives
// 3 and its telemetry arrives at the service.
TEST(MonitorProcess, TheAccountDecidesAndAnAllowedSessionReachesTheService) {
  online::testing::TestUserConfig config;  // the protected session is read by the monitor process too
  online::testing::TestAccountService accounts;
  TempFolder temp;
  const fs::path gameRoot = temp / "installation/releases/r42";
  fs::create_directories(gameRoot.parent_path());
  fs::copy(sampleRoot, gameRoot, fs::copy_options::recursive);
  const fs::path stateRoot = temp / "state";
  fs::create_directories(stateRoot);
  const auto monitor = [&](const std::string& behaviour, const std::string& accountUrl) {
    const std::vector<std::string> environment = {
        "HOME=" + (temp / "home").string(), "XDG_DATA_HOME=" + (temp / "home/data").string(),
        "XDG_CONFIG_HOME=" + config.path().string(), "QUARRION_SAMPLE_BEHAVIOUR=" + behaviour,
        "QUARRION_SAMPLE_PHASE=playing"};
    // After the two roots, commit and revision come statistics "1", editor "0", the game URL, the
    // account URL, and local HTTP allowed "1".
    return runProgram({QUARRION_LAUNCHER_PATH, "--monitor-game", gameRoot.string(), stateRoot.string(), commit,
                       revision, "1", "0", accounts.service.url("/quarrion-desktop"), accountUrl, "1"},
                      environment, std::chrono::seconds(120))
        .exitCode;
  };
  const auto play = [&](const std::string& behaviour) { return monitor(behaviour, accounts.baseUrl()); };

  EXPECT_EQ(play("exit0"), 4) << "signed out";
  // A refused session writes no telemetry and no game log.
  EXPECT_FALSE(fs::exists(stateRoot / "telemetry"));
  EXPECT_FALSE(fs::exists(stateRoot / "game.log"));
  const std::string user = accounts.createAccount("ada");
  accounts.signIn(stateRoot / "online", "ada");
  EXPECT_EQ(play("exit0"), 5) << "not invited";
  accounts.service.controlPost("/_test/playtest", {{"username", "ada"}, {"status", "agreement_required"}});
  EXPECT_EQ(play("exit0"), 6) << "agreement not accepted";
  std::string unreachable;
  {
    // The service is created and destroyed within this scope, so its URL no longer answers.
    oravel::testing::TestService gone{oravel::testing::TestService::Transport::plainHttp};
    unreachable = gone.url("/quarrion-api/v1");
  }
  EXPECT_EQ(monitor("exit0", unreachable), 7) << "account service unreachable";
  EXPECT_FALSE(fs::exists(stateRoot / "game.log"));

  const std::string agreement(64, 'e');
  // The diagnostics folder below is named by the SHA-256 of the user and this agreement revision
  // joined by "/".
  accounts.service.controlPost("/_test/playtest", {{"username", "ada"}, {"status", "allowed"}, {"revision", agreement}});
  EXPECT_EQ(play("crash"), 3);
  // The launch event, the game's performance report and the crash report reach the service
  // through the background flush.
  const fs::path diagnostics =
      stateRoot / "telemetry/playtest" / oravel::testing::sha256Hex(user + "/" + agreement);
  // The flush runs detached, so the test polls every 100 ms for up to 60 seconds until two events,
  // a crash and the folder's "status.json" are all present.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<std::vector<std::string>> events, crashes;
  while (std::chrono::steady_clock::now() < deadline) {
    events = oravel::testing::queryTelemetry(accounts.service, "SELECT kind, body FROM events ORDER BY kind");
    crashes = oravel::testing::queryTelemetry(accounts.service, "SELECT report FROM crashes");
    if (events.size() >= 2 && !crashes.empty() && fs::exists(diagnostics / "status.json")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Sorted by kind, the events are the launch first and then the performance report.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0][0], "launch");
  EXPECT_EQ(events[1][0], "performance");
  const nlohmann::json launch = nlohmann::json::parse(events[0][1]);
  EXPECT_EQ(launch.at("commit"), commit);
  // The performance event carries the same session as the launch event.
  EXPECT_EQ(nlohmann::json::parse(events[1][1]).at("session"), launch.at("session"));
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(crashes[0][0]).at("commit"), commit);
}

}  // namespace
}  // namespace qrn::launcher
