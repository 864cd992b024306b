// The files the window reads and writes: preferences, diagnostics report, website setting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "launcher/window/capture.h"
#include "launcher/window/diagnostics.h"
#include "launcher/window/preferences.h"
#include "launcher/window/website.h"
#include "tests/support/temp_folder.h"

namespace oravel {
namespace {

// Each test gets a fresh folder from testing::TempFolder; write creates or truncates a file with
// the given text.
class WindowFiles : public ::testing::Test {
 protected:
  void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }
  testing::TempFolder temp{"oravel-window-files"};
  const std::filesystem::path folder = temp.path();
};

// Each row is a document the reader must refuse as a whole: a trailing comment, a second value or
// a top-level array yields an empty object, not a partial read.
TEST_F(WindowFiles, UnusablePreferencesReadAsAnEmptyObject) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no file at all
  } rows[] = {{"missing", nullptr},
              {"malformed", "{\"editor\": tru"},
              {"commented", "{\"editor\": true} // yes"},
              {"trailing content", "{} {}"},
              {"array", "[true]"},
              {"empty", ""}};
  for (const auto& row : rows) {
    const std::filesystem::path path = folder / row.name;
    // The missing row writes nothing, so reading a path with no file must also give an empty
    // object.
    if (row.content) write(path, row.content);
    EXPECT_EQ(preferences(path), nlohmann::json::object()) << row.name;
  }
}

// Each row plants something at the path that a plain read would follow, block on, or exhaust the
// stack or memory with; the read must return an empty object and come back.
TEST_F(WindowFiles, HostilePreferencesReadAsAnEmptyObjectWithoutWaiting) {
  const std::filesystem::path target = folder / "target.json";
  write(target, R"({"editor": true})");
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
  } rows[] = {
      {"pipe", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link", [&](const std::filesystem::path& path) { std::filesystem::create_symlink(target, path); }},
      {"folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }},
      {"deep", [&](const std::filesystem::path& path) { write(path, std::string(100000, '[') + std::string(100000, ']')); }},
      {"oversized", [&](const std::filesystem::path& path) {
         // 2 << 20 pads the file past 2 097 152 bytes; the JSON is valid, yet the test expects it
         // read as an empty object.
         write(path, "{\"editor\": true, \"pad\": \"" + std::string(2 << 20, 'x') + "\"}");
       }},
  };
  for (const auto& row : rows) {
    const std::filesystem::path path = folder / row.name;
    row.plant(path);
    // The read runs on its own thread, so a read blocked on a pipe with no writer fails the test
    // after 10 seconds instead of hanging it.
    auto read = std::async(std::launch::async, [&] { return preferences(path); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << row.name << ": the read waits";
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a read waiting on the pipe end
    }
    // get waits for the read, which the opening of the pipe for writing above lets end.
    EXPECT_EQ(read.get(), nlohmann::json::object()) << row.name;
  }
}

TEST_F(WindowFiles, SavedPreferencesKeepOtherMembersAndCreateTheFolder) {
  // preferencesPath places the file under a launcher subfolder of the state root; that folder does
  // not exist yet, so savePreferences must create it.
  const std::filesystem::path path = preferencesPath(folder / "state");
  EXPECT_EQ(path, folder / "state" / "launcher" / "preferences.json");
  // An unknown member is written back unchanged next to the known flag.
  savePreferences(path, {{"desktopShortcutCreated", true}, {"theirs", {1, 2}}});
  EXPECT_EQ(preferences(path), (nlohmann::json{{"desktopShortcutCreated", true}, {"theirs", {1, 2}}}));
}

// Only a JSON boolean counts: a string, a number, a null or an object reads as absent and falls
// back to the default, editor off and shareStatistics on.
TEST_F(WindowFiles, PreferenceChoicesReadMistypedValuesAsAbsent) {
  const struct {
    nlohmann::json document;
    bool editor, shareStatistics;
  } rows[] = {
      {nlohmann::json::object(), false, true},
      {{{"editor", true}, {"shareStatistics", false}}, true, false},
      {{{"editor", "true"}, {"shareStatistics", 0}}, false, true},
      {{{"editor", nullptr}, {"shareStatistics", {{"on", false}}}}, false, true},
  };
  for (const auto& row : rows) {
    const PreferenceChoices choices = preferenceChoices(row.document);
    EXPECT_EQ(choices.editor, row.editor) << row.document.dump();
    EXPECT_EQ(choices.shareStatistics, row.shareStatistics) << row.document.dump();
  }
  // With default true, the number 1 is not a boolean, so the default comes back.
  EXPECT_TRUE(preferenceFlag({{"desktopShortcutCreated", 1}}, "desktopShortcutCreated", true));
}

TEST_F(WindowFiles, FirstChoiceWritesBothKeysAndKeepsTheOtherMembers) {
  const std::filesystem::path path = preferencesPath(folder / "state");
  nlohmann::json memory = nlohmann::json::object();
  // Starting from an empty object, the first save writes both choices, and memory becomes exactly
  // what the file holds.
  saveChoices(path, memory, {true, true});
  EXPECT_EQ(preferences(path), (nlohmann::json{{"editor", true}, {"shareStatistics", true}}));
  EXPECT_EQ(memory, preferences(path));

  memory["desktopShortcutCreated"] = true;
  memory["editor"] = "oui";  // a mistyped value is replaced by the choice
  // The second save overwrites both keys and keeps desktopShortcutCreated, which was only in
  // memory until then.
  saveChoices(path, memory, {false, false});
  const nlohmann::json expected = {{"desktopShortcutCreated", true}, {"editor", false}, {"shareStatistics", false}};
  EXPECT_EQ(preferences(path), expected);
  EXPECT_EQ(memory, expected);
}

TEST_F(WindowFiles, FailedChoiceSaveKeepsTheFileAndTheMemory) {
  const std::filesystem::path path = preferencesPath(folder / "state");
  nlohmann::json memory = {{"editor", false}, {"shareStatistics", true}, {"theirs", 1}};
  // File and memory start equal, so the final read can tell an untouched file from a rewritten
  // one.
  savePreferences(path, memory);
  if (::geteuid() == 0) {
    // Permissions do not stop root: the folder holding the document is replaced by a file.
    std::filesystem::rename(path.parent_path(), folder / "kept");
    write(path.parent_path(), "not a folder");
  } else {
    // Read and search access without write: the file stays readable, but no new entry can be made
    // in the folder.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
  }
  // saveChoices must throw and leave memory as it was, so memory never holds choices the file does
  // not.
  EXPECT_ANY_THROW(saveChoices(path, memory, {true, false}));
  EXPECT_EQ(memory, (nlohmann::json{{"editor", false}, {"shareStatistics", true}, {"theirs", 1}}));
  // Write access comes back before the read; in the root branch this only touches the plain file
  // standing at the folder's path.
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
  // As root, the original file moved with its folder to kept, so the untouched document is read
  // from there.
  const std::filesystem::path file = ::geteuid() == 0 ? folder / "kept" / "preferences.json" : path;
  EXPECT_EQ(preferences(file), memory);
}

TEST_F(WindowFiles, DiagnosticsReportNamesTheSelectedGameAndEachGamesState) {
  // Game 0 is installed with a newer revision available and a folder with a non-ASCII name; game 1
  // is not installed, is pending and unpublished, and has an error.
  Snapshot snapshot;
  snapshot.games[0].revision = "r1";
  snapshot.games[0].available = "r2";
  snapshot.games[0].directory = folder / "Quarrion é";
  snapshot.games[1].pending = true;
  snapshot.games[1].unpublished = true;
  snapshot.games[1].error = "Échec.";
  // Two parent folders are missing, so writeDiagnostics must create them before writing.
  const std::filesystem::path path = folder / "new" / "folder" / "report.json";
  // Selected game 1 is reported by its name, and the account object appears under account as
  // given.
  writeDiagnostics(path, diagnosticsReport(snapshot, 1, {{"connected", false}}));

  std::ifstream file(path);
  const nlohmann::json report = nlohmann::json::parse(file);
  EXPECT_EQ(report["selected"], "Veyport");
  EXPECT_EQ(report["account"], (nlohmann::json{{"connected", false}}));
  // An installed game with no download reports empty error and failure texts, a zero speed and a
  // null time left.
  EXPECT_EQ(report["games"]["Quarrion"],
            (nlohmann::json{{"installed", true},
                            {"revision", "r1"},
                            {"available", "r2"},
                            {"directory", (folder / "Quarrion é").string()},
                            {"error", ""},
                            {"failure", ""},
                            {"bytesPerSecond", 0.0},
                            {"secondsLeft", nullptr},
                            {"pending", false},
                            {"unpublished", false}}));
  EXPECT_EQ(report["games"]["Veyport"]["installed"], false);
  EXPECT_EQ(report["games"]["Veyport"]["pending"], true);
  EXPECT_EQ(report["games"]["Veyport"]["unpublished"], true);
  EXPECT_EQ(report["games"]["Veyport"]["error"], "Échec.");
}

// Port, user part, path and query are cut off; a bracketed IPv6 host keeps its brackets.
TEST(Website, ButtonShowsTheHostOfTheUrl) {
  const struct {
    const char* url;
    const char* host;
  } rows[] = {{"https://oravel.games", "oravel.games"},
              {"https://www.oravel.games/fr/news?x=1", "www.oravel.games"},
              {"https://oravel.games:8443/", "oravel.games"},
              {"https://user@oravel.games/", "oravel.games"},
              {"https://[::1]:8443/", "[::1]"}};
  for (const auto& row : rows) EXPECT_EQ(hostName(row.url), row.host) << row.url;
  // Whatever URL the build chose must yield a non-empty host.
  EXPECT_FALSE(hostName(websiteUrl()).empty());
}

// With a limit, the capture falls on the last frame (3 of 3, 1 of 1); with a limit of 0, only
// frame 2 captures.
TEST(Capture, LimitedRunsSaveTheirLastFrameOthersTheSecond) {
  EXPECT_TRUE(captureDue(3, 3));
  EXPECT_FALSE(captureDue(2, 3));
  EXPECT_TRUE(captureDue(1, 1));
  EXPECT_TRUE(captureDue(2, 0));
  EXPECT_FALSE(captureDue(3, 0));
  EXPECT_FALSE(captureDue(1, 0));
}

}  // namespace
}  // namespace oravel
