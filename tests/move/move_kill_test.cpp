// A move killed outright (SIGKILL) at chosen moments: the game stays complete and verified at one
// place, the same move then succeeds, and neither a partial copy nor the old installation stays.
#include <fcntl.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "platform/platform_name.h"
#include "tests/support/build_paths.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"
#include "tests/support/traced_program.h"

namespace oravel::testing {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Gives the names of the direct entries only. A missing folder gives an empty set, so an absent
// folder compares equal to an empty one.
std::set<std::string> entriesOf(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The folder must be followed by "/". With folder "/t/releases", "/t/releases/a" matches, but
// "/t/releases-old/a" and "/t/releases" itself do not.
bool startsWith(const std::string& text, const fs::path& folder) { return text.rfind(folder.string() + "/", 0) == 0; }

class MoveKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path release = scratch_ / "release";
    FileContents files = {{platform::executableName("quarrion"), "#!/bin/sh\nexit 0\n"},
                          {"data/combat.json", "{}"},
                          {"data/gameplay.json", "{\"speed\":1}"},
                          {"data/scenes.json", "[]"}};
    // Adds four level files of 70000 to 70003 bytes, filled with 'a' to 'd'. The contents differ,
    // so each file is its own object. With the other four files, a copy makes enough file
    // creations for the moments that wait for the third one.
    for (int index = 0; index < 4; ++index) files["levels/" + std::to_string(index) + ".bin"] = std::string(70000 + index, 'a' + index);
    writeFiles(release, files, {platform::executableName("quarrion")});
    manifest_ = service_.publish(release, "/quarrion-desktop");
  }

  // This only builds the argument list, so the caller can pass it either to runProgram or to
  // runUntilCall.
  std::vector<std::string> launcher(const fs::path& state, const std::vector<std::string>& mode) const {
    std::vector<std::string> arguments = {QUARRION_LAUNCHER_PATH, "--state", state.string(), "--url",
                                          service_.url("/quarrion-desktop"), "--launcher-url",
                                          service_.url("/launcher"), "--allow-local-http"};
    arguments.insert(arguments.end(), mode.begin(), mode.end());
    return arguments;
  }
  qrn::updates::Client client(const fs::path& state) const {
    return qrn::updates::Client(state, service_.url("/quarrion-desktop"), true, qrn::updates::Game::quarrion,
                                service_.url("/launcher"));
  }
  // Every file of the release is where the installation root says, with its size and SHA-256.
  void expectVerifiedGame(const fs::path& state) const {
    const auto game = client(state);
    // If this ASSERT fails, it ends only this helper, and the calling test carries on.
    ASSERT_EQ(game.installed(), manifest_);
    for (const auto& entry : manifest_.at("files")) {
      const fs::path file = game.gameRoot() / entry.at("path").get<std::string>();
      EXPECT_EQ(qrn::updates::sha256(file), entry.at("sha256")) << file;
    }
  }

  TestService service_{TestService::Transport::plainHttp};
  TempFolder scratch_{"oravel-move-kill"};
  json manifest_;
};

// `at` builds a fresh predicate for each run, so the counters and flags captured inside it start
// over every time.
struct Moment {
  std::string name;
  // Given the target and the state folder: whether the call is the moment to kill.
  std::function<std::function<bool(const PathCall&)>(const fs::path&, const fs::path&)> at;
};

// Killed as a document of the move is about to take its name: its temporary is left behind.
Moment beforeRenameOnto(const std::string& name, const std::string& document, bool inTarget) {
  return {name, [document, inTarget](const fs::path& target, const fs::path& state) {
            // inTarget picks whether the document's final path lies in the move's target folder or
            // in the state folder.
            const std::string destination = ((inTarget ? target : state) / document).string();
            return [destination](const PathCall& call) {
              // Any call whose name starts with "rename" counts, as long as its destination is
              // that document's final path.
              return call.call.starts_with("rename") && call.target == destination;
            };
          }};
}

TEST_F(MoveKillTest, AKilledMoveLeavesOneVerifiedGameAndTheSameMoveThenSucceeds) {
  // The marker is the document the move keeps inside the target folder while the move runs.
  const std::string marker = "move-in-progress.json";
  const Moment moments[] = {
      beforeRenameOnto("writing the record", "move.json", false),
      beforeRenameOnto("writing the marker", marker, true),
      {"copying the release files",
       [](const fs::path& target, const fs::path&) {
         // The count is kept per predicate. The kill comes at the third file created under
         // target/releases.
         return [target, count = 0](const PathCall& call) mutable {
           return call.call == "openat" && (call.flags & O_CREAT) && startsWith(call.path, target / "releases") &&
                  ++count == 3;
         };
       }},
      {"copying the store",
       [](const fs::path& target, const fs::path&) {
         // The same count, but for files created under target/objects.
         return [target, count = 0](const PathCall& call) mutable {
           return call.call == "openat" && (call.flags & O_CREAT) && startsWith(call.path, target / "objects") &&
                  ++count == 3;
         };
       }},
      {"just before the switch",
       [](const fs::path&, const fs::path& state) {
         return [state](const PathCall& call) {
           // The rename onto the state folder's installation.json is taken as the switch to the
           // new place.
           return call.call.starts_with("rename") && call.target == (state / "installation.json").string();
         };
       }},
      {"just after the switch",
       [marker](const fs::path&, const fs::path& state) {
         return [state, marker, switched = false](const PathCall& call) mutable {
           // Once the switch has been seen, the kill waits for the marker's removal.
           if (call.call.starts_with("rename") && call.target == (state / "installation.json").string()) switched = true;
           // unlinkat's path is compared with the bare marker name, not a full path.
           return switched && call.call == "unlinkat" && call.path == marker;
         };
       }},
      {"cleaning the old place",
       [](const fs::path&, const fs::path& state) {
         // After the switch, the kill comes at the fourth unlinkat, whatever file it removes.
         return [state, switched = false, count = 0](const PathCall& call) mutable {
           if (call.call.starts_with("rename") && call.target == (state / "installation.json").string()) switched = true;
           return switched && call.call == "unlinkat" && ++count == 4;
         };
       }},
  };
  int index = 0;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    // Each moment gets its own state folder and target, numbered from 1, so no run sees another
    // run's leftovers.
    const fs::path state = scratch_ / ("state-" + std::to_string(++index));
    const fs::path target = scratch_ / ("Jeux " + std::to_string(index)) / "Quarrion";
    const ProgramResult install = runProgram(launcher(state, {"--install"}));
    ASSERT_EQ(install.exitCode, 0) << install.err;
    // The store holds the release's objects, as an update cut short before its cleaning leaves it
    // (at rest the release alone holds its files).
    fs::copy(service_.dataFolder() / "quarrion-desktop" / "objects", state / "objects",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);

    // Runs the move under tracing and kills it with SIGKILL at the first call the moment's
    // predicate accepts.
    const TracedResult killed = runUntilCall(launcher(state, {"--move-game", target.string()}), moment.at(target, state));
    ASSERT_TRUE(killed.killed) << killed.output;
    // A child killed by signal N is expected to report 128 + N, here 128 + SIGKILL.
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
    // Right after the kill, the game must be complete wherever the installation root names.
    expectVerifiedGame(state);

    // The very same move, run again, must finish from whatever the kill left behind.
    const ProgramResult again = runProgram(launcher(state, {"--move-game", target.string()}));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, json({{"directory", target.string()}}).dump() + "\n");
    EXPECT_EQ(client(state).installationRoot(), target);
    expectVerifiedGame(state);

    // Nothing of the old installation, of the partial copy or of the move's own notes is left;
    // the current release's signature came along with it.
    EXPECT_EQ(entriesOf(target), (std::set<std::string>{"current.json", "current.json.sig", "objects", "releases"}));
    // Only the current revision's release folder is left.
    EXPECT_EQ(entriesOf(target / "releases"), std::set<std::string>{manifest_.at("revision").get<std::string>()});
    std::set<std::string> objects;
    for (const auto& entry : manifest_.at("files")) objects.insert(entry.at("sha256").get<std::string>());
    // The store holds exactly one object per distinct hash of the release.
    EXPECT_EQ(entriesOf(target / "objects"), objects);
    // Nothing is left in the state folder's release and store, including the objects copied into
    // it before the move.
    EXPECT_TRUE(entriesOf(state / "releases").empty());
    EXPECT_TRUE(entriesOf(state / "objects").empty());
    // None of the moved documents, and none of the move's own notes, stay in the state folder.
    for (const char* document : {"current.json", "current.json.sig", "download.json", "move.json"}) {
      EXPECT_FALSE(fs::exists(state / document)) << document;
    }
  }
}

// After a kill, the check alone (as the window's start-up check runs it) leaves none of the
// move's documents or temporaries anywhere, and the game verified at one place.
TEST_F(MoveKillTest, TheCheckAfterAKilledMoveLeavesNoneOfItsDocuments) {
  // These moments also cover the rename onto installation.json, which is the switch itself.
  const Moment moments[] = {
      beforeRenameOnto("writing the record", "move.json", false),
      beforeRenameOnto("writing the marker", "move-in-progress.json", true),
      beforeRenameOnto("writing the installation document", "installation.json", false),
  };
  int index = 0;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    const fs::path state = scratch_ / ("checked-" + std::to_string(++index));
    const fs::path target = scratch_ / ("Checked " + std::to_string(index)) / "Quarrion";
    ASSERT_EQ(runProgram(launcher(state, {"--install"})).exitCode, 0);
    const TracedResult killed = runUntilCall(launcher(state, {"--move-game", target.string()}), moment.at(target, state));
    ASSERT_TRUE(killed.killed) << killed.output;

    // Only --check runs between the kill and the assertions.
    const ProgramResult check = runProgram(launcher(state, {"--check"}));
    ASSERT_EQ(check.exitCode, 0) << check.err;
    expectVerifiedGame(state);
    for (const char* name : {"move.json", "move.json.tmp", "installation.json.tmp"}) {
      // symlink_status makes even a dangling symlink count as existing.
      EXPECT_FALSE(fs::exists(fs::symlink_status(state / name))) << name;
    }
    // The check must leave the target with no entries at all.
    EXPECT_TRUE(entriesOf(target).empty()) << *entriesOf(target).begin();

    // After the check, the move can still be made from scratch.
    const ProgramResult again = runProgram(launcher(state, {"--move-game", target.string()}));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    expectVerifiedGame(state);
  }
}

}  // namespace
}  // namespace oravel::testing
