/*
 * Tests monitorArguments with fixed paths and URLs, and never starts a process. It covers the
 * exact order of all eleven elements, the statistics flag taken from the installed capabilities,
 * and the errors for a missing installation or a badly typed installed document.
 */
#include "launcher/game/start_game.h"

#include <gtest/gtest.h>

#include "tests/support/failure.h"

namespace qrn::launcher {
namespace {

using oravel::testing::failureOf;

// A minimal installed document with a commit and a revision but no capabilities, so its statistics
// flag is "0".
const nlohmann::json release = {{"commit", "0123456789abcdef0123456789abcdef01234567"}, {"revision", "r7"}};

// Both flags default to false, so each test names only the flag it varies.
std::vector<std::string> argumentsFor(const nlohmann::json& installed, bool editor = false, bool local = false) {
  return monitorArguments("/jeux/quarrion/releases/r7", "/état", "https://jeux.example/quarrion-desktop", installed,
                          editor, "https://compte.example/quarrion-api/v1", local);
}

TEST(MonitorArguments, ElevenElementsInTheirOrder) {
  const std::vector<std::string> arguments = argumentsFor(release, true, true);
  ASSERT_EQ(arguments.size(), 11u);
  // Element 0 is compared by file name only, because its folder depends on where the test binary
  // runs.
  EXPECT_EQ(std::filesystem::path(arguments[0]).filename(), "quarrion_launcher");
  EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
            (std::vector<std::string>{"--monitor-game", "/jeux/quarrion/releases/r7", "/état",
                                      "0123456789abcdef0123456789abcdef01234567", "r7", "0", "1",
                                      "https://jeux.example/quarrion-desktop", "https://compte.example/quarrion-api/v1",
                                      "1"}));
  // With the default arguments, the editor flag at index 7 and the local-HTTP flag at index 10 are
  // "0".
  EXPECT_EQ(argumentsFor(release)[7], "0");
  EXPECT_EQ(argumentsFor(release)[10], "0");
}

TEST(MonitorArguments, StatisticsOnlyWhenTheReleaseDeclaresTheCapability) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {nlohmann::json::array(), "0"},
      {{"other"}, "0"},
      {{"other", "rendering-statistics-v1"}, "1"},
  };
  // Index 6 is the statistics flag; an empty list or a list without the capability gives "0".
  for (const auto& [capabilities, flag] : cases) {
    nlohmann::json installed = release;
    installed["capabilities"] = capabilities;
    EXPECT_EQ(argumentsFor(installed)[6], flag) << capabilities;
  }
  EXPECT_EQ(argumentsFor(release)[6], "0");
}

TEST(MonitorArguments, RefusedWhenNotInstalledOrDescribedWrongly) {
  // An empty game root is refused with the exact player-facing text before the document is read.
  EXPECT_EQ(failureOf([] { monitorArguments("", "/état", "u", release, false, "a", false); }),
            "Installez d’abord le jeu.");
  nlohmann::json withoutCommit = release;
  withoutCommit.erase("commit");
  nlohmann::json numericRevision = release;
  numericRevision["revision"] = 7;
  nlohmann::json wrongCapabilities = release;
  wrongCapabilities["capabilities"] = "rendering-statistics-v1";
  // A missing key surfaces as the JSON library's out_of_range from at, and a wrong type as its
  // type_error from get.
  EXPECT_THROW(argumentsFor(withoutCommit), nlohmann::json::out_of_range);
  EXPECT_THROW(argumentsFor(numericRevision), nlohmann::json::type_error);
  EXPECT_THROW(argumentsFor(wrongCapabilities), nlohmann::json::type_error);
}

}  // namespace
}  // namespace qrn::launcher
