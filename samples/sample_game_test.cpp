// Runs the built sample games as the monitor would and checks what they leave behind.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using oravel::testing::ProgramResult;
using oravel::testing::readFile;
using oravel::testing::runProgram;
using oravel::testing::TempFolder;

namespace {

const std::string quarrion = QUARRION_SAMPLE_PATH;
const std::string veyport = VEYPORT_SAMPLE_PATH;

// A run the way the monitor starts quarrion: root, save, report, crash folder in the environment.
struct MonitoredRun {
  TempFolder temp;
  ProgramResult result;

  MonitoredRun(const std::string& program, std::vector<std::string> environment, std::vector<std::string> extra = {}) {
    fs::create_directories(temp / "crash");
    std::vector<std::string> arguments = {program, "--root", fs::path(program).parent_path().string(), "--save",
                                          (temp / "progression.json").string(), "--performance-report",
                                          (temp / "report.json").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    environment.push_back("QUARRION_CRASH_DIR=" + (temp / "crash").string());
    environment.push_back("QUARRION_LAUNCHER_MONITOR=1");
    result = runProgram(arguments, environment);
  }
  std::string phase() const { return fs::exists(temp / "crash/phase") ? readFile(temp / "crash/phase") : ""; }
};

}  // namespace

TEST(SampleGames, EndEachRunAsAskedAndKeepThePhaseFileCurrent) {
  struct Case {
    std::vector<std::string> environment;
    int exitCode;
    std::string phase;
    bool report;  // the performance report is written once the game plays
  };
  const std::vector<Case> cases = {
      {{}, 0, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=exit0"}, 0, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=exit77"}, 77, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=exit:3"}, 3, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=crash"}, 128 + SIGSEGV, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=abort"}, 128 + SIGABRT, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=crash", "QUARRION_SAMPLE_PHASE=loading"}, 128 + SIGSEGV, "loading\n", false},
      {{"QUARRION_SAMPLE_BEHAVIOUR=exit:5", "QUARRION_SAMPLE_PHASE=startup"}, 5, "startup\n", false},
      {{"QUARRION_SAMPLE_BEHAVIOUR=sleep:10,exit0"}, 0, "playing\n", true},
      {{"QUARRION_SAMPLE_BEHAVIOUR=dump-then-exit"}, 3, "playing\n", true},  // no monitor channel: goes on
      {{"QUARRION_SAMPLE_BEHAVIOUR=jump"}, 2, "playing\n", true},
  };
  for (const std::string& program : {quarrion, veyport}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program + " " + (c.environment.empty() ? "" : c.environment[0]));
      const MonitoredRun run(program, c.environment);
      EXPECT_EQ(run.result.exitCode, c.exitCode) << run.result.err;
      EXPECT_EQ(run.phase(), c.phase);
      ASSERT_EQ(fs::exists(run.temp / "report.json"), c.report);
      if (c.report) {
        const nlohmann::json report = nlohmann::json::parse(readFile(run.temp / "report.json"));
        EXPECT_EQ(report["schema"], 1);
        EXPECT_FALSE(report["samples"].empty());
        EXPECT_EQ(report["game"], fs::path(program).filename().string());
      }
      // Progress is saved only after a normal end.
      EXPECT_EQ(fs::exists(run.temp / "progression.json"), c.exitCode == 0);
    }
  }
}

TEST(SampleGames, SaveProgressAcrossRunsAndHonourTheEditorFlag) {
  TempFolder temp;
  const std::vector<std::string> arguments = {quarrion, "--save", (temp / "progression.json").string(), "--editor",
                                              "--performance-report", (temp / "report.json").string()};
  ASSERT_EQ(runProgram(arguments).exitCode, 0);
  const ProgramResult second = runProgram(arguments);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const nlohmann::json progress = nlohmann::json::parse(readFile(temp / "progression.json"));
  EXPECT_EQ(progress["sessions"], 2);
  EXPECT_EQ(progress["lastScene"], "cliffs");
  EXPECT_EQ(nlohmann::json::parse(readFile(temp / "report.json"))["editor"], true);
  EXPECT_NE(second.out.find("atelier ouvert"), std::string::npos);
}

TEST(SampleGames, QuarrionNeedsItsDataFiles) {
  TempFolder temp;
  oravel::testing::writeFiles(temp.path(), {{"data/combat.json", "{\"abilities\": []}"}});
  const ProgramResult result = runProgram({quarrion, "--root", temp.path().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("data/gameplay.json"), std::string::npos) << result.err;
  // Veyport has no data files and ignores the root's content.
  EXPECT_EQ(runProgram({veyport, "--root", temp.path().string()}).exitCode, 0);
}

TEST(SampleGames, DumpRequestReachesTheMonitorWhileTheGameWaits) {
  for (const int type : {static_cast<int>(SOCK_STREAM), 0 /* a one-way pipe */}) {
    SCOPED_TRACE(type == SOCK_STREAM ? "socket" : "pipe");
    int ends[2];
    if (type == SOCK_STREAM) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    else ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The game's end stays open across exec: it is the one it names in QUARRION_MONITOR_FD.
    const int gameEnd = ends[1];
    const int monitorEnd = ends[0];
    ASSERT_EQ(fcntl(gameEnd, F_SETFD, 0), 0);

    auto run = std::async(std::launch::async, [&] {
      return runProgram({quarrion}, {"QUARRION_SAMPLE_BEHAVIOUR=dump-then-crash",
                                     "QUARRION_MONITOR_FD=" + std::to_string(gameEnd)});
    });
    char marker[64] = {};
    std::size_t got = 0;
    while (got < 38) {
      const ssize_t count = read(monitorEnd, marker + got, sizeof marker - got);
      ASSERT_GT(count, 0);
      got += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(got, 38u);
    EXPECT_EQ(std::memcmp(marker, "Quarrion: unhandled application error\0", 38), 0);
    if (type == SOCK_STREAM) {
      // The game waits for the acknowledgement before it goes on to crash.
      EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
      ASSERT_EQ(write(monitorEnd, "k", 1), 1);
    }
    EXPECT_EQ(run.get().exitCode, 128 + SIGSEGV);
    close(gameEnd);
    close(monitorEnd);
  }
}

TEST(SampleGames, IgnoreABadMonitorChannel) {
  for (const char* value : {"", "abc", "9999", "-1"}) {
    const ProgramResult result =
        runProgram({veyport}, {"QUARRION_SAMPLE_BEHAVIOUR=dump-then-exit", std::string("QUARRION_MONITOR_FD=") + value});
    EXPECT_EQ(result.exitCode, 3) << value;
    EXPECT_NE(result.out.find("pas de moniteur"), std::string::npos) << value;
  }
}
