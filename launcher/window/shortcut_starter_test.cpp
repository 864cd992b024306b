/*
 * Tests the starter copy against a temporary state tree. release() writes a fake launcher and icon
 * into launcher/releases/<revision>, and each test checks what shortcutProgram and
 * refreshShortcutStarter write or leave alone. The cases cover a copy that outlives its release, a
 * program outside the tree, a refresh with no copy yet, and links placed at the folder or at the
 * copy.
 */
#include "launcher/window/shortcut_starter.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_name.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using oravel::testing::readFile;

class ShortcutStarter : public ::testing::Test {
 protected:
  fs::path release(const std::string& revision, const std::string& program) {
    const fs::path folder = state / "launcher" / "releases" / revision;
    oravel::testing::writeFiles(folder, {{name, program}, {"oravel.png", "icon " + revision}}, {name});
    return folder;
  }

  oravel::testing::TempFolder temp{"shortcut-starter"};
  fs::path state = temp / "state";
  const std::string name = oravel::platform::executableName("quarrion_launcher");
};

TEST_F(ShortcutStarter, AReleaseOfTheTreeGetsAStableCopyThatFollowsLaterReleases) {
  // Revisions of 64 'a' or 64 'b' characters give two distinct release folders.
  const fs::path first = release(std::string(64, 'a'), "first");
  const fs::path program = oravel::shortcutProgram(first, state);
  EXPECT_EQ(program, oravel::starterFolder(state) / name);
  EXPECT_EQ(readFile(program), "first");
  EXPECT_EQ(readFile(oravel::starterFolder(state) / "oravel.png"), "icon " + std::string(64, 'a'));
  // The copy must be executable, since copyInPlace writes the program in executable mode.
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

  // A self-update, then the clean-up of the first release: the copy stays and is refreshed from
  // the release the window now runs from.
  const fs::path second = release(std::string(64, 'b'), "second, longer");
  fs::remove_all(first);
  oravel::refreshShortcutStarter(second, state);
  EXPECT_EQ(readFile(program), "second, longer");
  EXPECT_EQ(readFile(oravel::starterFolder(state) / "oravel.png"), "icon " + std::string(64, 'b'));
  // The renames must leave no temporary behind.
  for (const auto& entry : fs::directory_iterator(oravel::starterFolder(state))) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ShortcutStarter, ALauncherFromElsewhereNamesItselfAndMakesNoCopy) {
  const fs::path build = temp / "build";
  oravel::testing::writeFiles(build, {{name, "built"}}, {name});
  EXPECT_EQ(oravel::shortcutProgram(build, state), build / name);
  // Neither call may create the starter folder for a program outside the tree.
  oravel::refreshShortcutStarter(build, state);
  EXPECT_FALSE(fs::exists(oravel::starterFolder(state)));
}

TEST_F(ShortcutStarter, NoCopyIsMadeByARefreshAlone) {
  oravel::refreshShortcutStarter(release(std::string(64, 'a'), "first"), state);
  EXPECT_FALSE(fs::exists(oravel::starterFolder(state)));
}

TEST_F(ShortcutStarter, ALinkInPlaceOfTheFolderIsRefused) {
  const fs::path first = release(std::string(64, 'a'), "first");
  fs::create_directories(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", oravel::starterFolder(state));
  EXPECT_THROW(oravel::shortcutProgram(first, state), std::runtime_error);
  // Nothing was written through the link into the folder it points at.
  EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

TEST_F(ShortcutStarter, ALinkInPlaceOfTheCopyIsReplacedNotWrittenThrough) {
  const fs::path first = release(std::string(64, 'a'), "first");
  fs::create_directories(oravel::starterFolder(state));
  oravel::testing::writeFile(temp / "victim", "keep");
  fs::create_symlink(temp / "victim", oravel::starterFolder(state) / name);
  const fs::path program = oravel::shortcutProgram(first, state);
  EXPECT_FALSE(fs::is_symlink(program));
  EXPECT_EQ(readFile(program), "first");
  // The link itself was replaced by the copy, and the file it pointed to kept its content.
  EXPECT_EQ(readFile(temp / "victim"), "keep");
}

}  // namespace
