/*
 * Tests the desktop entry helpers and createDesktopShortcut on a real temporary folder. Two tables
 * check desktopExecArgument and desktopEntryString directly. The DesktopShortcut fixture writes a
 * minimal shell script as the launcher executable before each test, and the shortcut tests check
 * the file's exact text, its mode, replacement, path resolution and errors. Where
 * desktop-file-validate and gio are installed, the shortcut is also validated and launched through
 * popen, and the arguments the script receives are compared with the state root. ApplicationIcon
 * adds a hidden SDL window on the dummy video driver and feeds setApplicationIcon good, broken and
 * missing pictures.
 */
#include "launcher/window/desktop_shortcut.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "launcher/window/desktop_shortcut_entry.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using oravel::testing::readFile;
using oravel::testing::writeFile;

// Wraps text in single quotes for /bin/sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so spaces, $ and backticks reach the command literally; e.g. it's becomes
// 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandResult {
  int status;
  std::string output;
};

// Runs the command through the shell with stderr merged into stdout and reads the pipe in
// 4096-byte chunks until end of file. status is the exit code, or -1 when popen fails or the
// command did not exit normally (for instance on a signal).
CommandResult run(const std::string& command) {
  CommandResult result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), count);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// command -v succeeds only when the name resolves in the shell's PATH; its output is discarded, so
// only the status counts.
bool haveProgram(const char* name) { return run(std::string("command -v ") + name + " >/dev/null").status == 0; }

class DesktopShortcut : public ::testing::Test {
 protected:
  // Each test starts with an existing owner-only rwx file at release/quarrion_launcher, because
  // creation refuses a missing executable and the expected Path and Icon lines come from that
  // file's folder.
  void SetUp() override {
    fs::create_directories(executable.parent_path());
    writeFile(executable, "#!/bin/sh\n");
    fs::permissions(executable, fs::perms::owner_all);
  }

  // Declared before root and executable so it is built first: members initialise in declaration
  // order, and both paths read temp.path().
  oravel::testing::TempFolder temp{"oravel-shortcut"};
  const fs::path root = temp.path();
  const fs::path executable = root / "release" / "quarrion_launcher";
};

// A bare '%' stays unquoted but doubled. A single quote is reserved and forces double quotes, yet
// it gets no backslash. Non-ASCII bytes such as those of "Données" pass bare.
TEST(DesktopEntryQuoting, ExecArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/oravel/quarrion_launcher", "/opt/oravel/quarrion_launcher"},
      {"--state", "--state"},
      {"", R"("")"},
      {"/home/jo/Mes Jeux", R"("/home/jo/Mes Jeux")"},
      {R"(/tmp/say "hi")", R"("/tmp/say \"hi\"")"},
      {R"(/tmp/back\slash)", R"("/tmp/back\\slash")"},
      {"/tmp/$HOME", R"("/tmp/\$HOME")"},
      {"/tmp/`id`", R"("/tmp/\`id\`")"},
      {"/tmp/100%", "/tmp/100%%"},
      {"/tmp/100% sûr", R"("/tmp/100%% sûr")"},
      {"/tmp/it's", R"("/tmp/it's")"},
      {"/tmp/a;b&c|d", R"("/tmp/a;b&c|d")"},
      {"/tmp/~(x)*?#<>", R"("/tmp/~(x)*?#<>")"},
      {"/tmp/Données", "/tmp/Données"},
  };
  for (const auto& [argument, expected] : cases) EXPECT_EQ(qrn::desktopExecArgument(argument), expected) << argument;
}

TEST(DesktopEntryQuoting, StringValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/a b", "/opt/a b"},
      {R"("/x\y")", R"("/x\\y")"},
      {"a\nb\tc\rd", R"(a\nb\tc\rd)"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(qrn::desktopEntryString(value), expected) << value;
}

TEST_F(DesktopShortcut, WritesAValidExecutableLauncherFileInAFolderItCreates) {
  const fs::path folder = root / "made" / "for" / "it";
  const fs::path state = root / "state root";
  const fs::path link = qrn::createDesktopShortcut(executable, state, folder);

  EXPECT_EQ(link, folder / "Quarrion - Lanceur.desktop");
  struct stat info {};
  ASSERT_EQ(::stat(link.c_str(), &info), 0);
  // The mask drops the file-type bits, so only permission bits, including setuid, setgid and
  // sticky, are compared with 0755.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Path and Icon point at the executable's folder. The state root holds a space, so Exec quotes
  // it while the executable path is expected bare.
  const std::string folderText = executable.parent_path().string();
  EXPECT_EQ(readFile(link), "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Version=1.4\n"
                            "Name=Oravel Games\n"
                            "Comment=Quarrion - Lanceur\n"
                            "Exec=" + executable.string() + " --state \"" + state.string() + "\"\n"
                            "Path=" + folderText + "\n"
                            "Icon=" + folderText + "/oravel.png\n"
                            "Terminal=false\n"
                            "Categories=Game;\n");
  // The exact-text check above has already run; the skip only drops the external validation when
  // the tool is absent.
  if (!haveProgram("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
  const CommandResult validation = run("desktop-file-validate " + shellQuoted(link.string()));
  EXPECT_EQ(validation.status, 0) << validation.output;
  // Requires no output at all, not just a zero status.
  EXPECT_EQ(validation.output, "");
}

// Two creations in one folder must leave a single file holding the second state root. root/two has
// no reserved character, so Exec holds it unquoted right before the line feed.
TEST_F(DesktopShortcut, SecondCreationReplacesTheFirst) {
  const fs::path folder = root / "desktop";
  qrn::createDesktopShortcut(executable, root / "one", folder);
  const fs::path link = qrn::createDesktopShortcut(executable, root / "two", folder);
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<fs::path>{"Quarrion - Lanceur.desktop"});
  EXPECT_THAT(readFile(link), HasSubstr("--state " + (root / "two").string() + "\n"));
}

TEST_F(DesktopShortcut, RelativePathsBecomeAbsolute) {
  const fs::path previous = fs::current_path();
  fs::current_path(root);
  // All three paths are relative to the working directory set just above; both the link and the
  // Exec line must come back absolute under root.
  const fs::path link = qrn::createDesktopShortcut("release/quarrion_launcher", "state", "desk");
  fs::current_path(previous);
  EXPECT_EQ(link, root / "desk" / "Quarrion - Lanceur.desktop");
  EXPECT_THAT(readFile(link), HasSubstr("Exec=" + executable.string() + " --state " + (root / "state").string()));
}

// Tries a folder in place of the executable, and a path that does not exist. Both must throw the
// same message and leave the target folder uncreated, so the executable check comes before any
// folder is made.
TEST_F(DesktopShortcut, RefusesAMissingExecutableBeforeTouchingTheFolder) {
  for (const fs::path& program : {root / "release", root / "absent" / "quarrion_launcher"}) {
    const fs::path folder = root / "never";
    try {
      qrn::createDesktopShortcut(program, root / "state", folder);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << program;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Exécutable du lanceur introuvable pour le raccourci.");
    }
    EXPECT_FALSE(fs::exists(folder));
  }
}

// Writing is made to fail in one of two ways. For root, whom permission bits do not stop, a
// directory sits at the link's name; for other users the folder is left readable and searchable
// only.
TEST_F(DesktopShortcut, UnwritableFolderFailsWithTheMessage) {
  if (::geteuid() == 0) {
    // Permissions do not stop root: a file in the way of the link does.
    fs::create_directories(root / "desk" / "Quarrion - Lanceur.desktop" / "inside");
  } else {
    fs::create_directories(root / "desk");
    fs::permissions(root / "desk", fs::perms::owner_read | fs::perms::owner_exec);
  }
  try {
    qrn::createDesktopShortcut(executable, root / "state", root / "desk");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Création du raccourci bureau impossible.");
  }
  fs::permissions(root / "desk", fs::perms::owner_all);
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(root / "desk")) names.push_back(entry.path().filename());
  // Either nothing is left behind, or only the name that was already there (root's directory); no
  // partial or temporary file may remain.
  EXPECT_TRUE(names.empty() || names == std::vector<fs::path>{"Quarrion - Lanceur.desktop"});
}

// The parent of the requested folder is a regular file, so the folder cannot be made. The error
// must surface as std::filesystem::filesystem_error, not as the player message.
TEST_F(DesktopShortcut, FolderThatCannotBeCreatedGivesTheFileSystemError) {
  writeFile(root / "plain-file", "x");
  EXPECT_THROW(qrn::createDesktopShortcut(executable, root / "state", root / "plain-file" / "desk"),
               fs::filesystem_error);
}

// An empty folder sends the shortcut to a desktop folder found from HOME and XDG_CONFIG_HOME, both
// pointed into root for the call. The test only checks that the link lands under that home, not
// which subfolder.
TEST_F(DesktopShortcut, EmptyFolderMeansTheDesktop) {
  const fs::path home = root / "home";
  fs::create_directories(home);
  // getenv's pointer is copied into an optional string before setenv can replace the value it
  // points at.
  const char* previousHome = std::getenv("HOME");
  const std::optional<std::string> savedHome =
      previousHome != nullptr ? std::optional<std::string>(previousHome) : std::nullopt;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  fs::path link;
  // EXPECT rather than ASSERT, so the environment below is always restored.
  EXPECT_NO_THROW(link = qrn::createDesktopShortcut(executable, root / "state", {}));
  ::unsetenv("XDG_CONFIG_HOME");
  if (savedHome) {
    ::setenv("HOME", savedHome->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  EXPECT_EQ(link.filename(), "Quarrion - Lanceur.desktop");
  EXPECT_TRUE(link.parent_path().string().starts_with(home.string())) << link;
  EXPECT_TRUE(fs::is_regular_file(link));
}

// A desktop's own launcher reads the state root back whole, whatever it holds.
TEST_F(DesktopShortcut, DesktopLauncherPassesTheStateRootWhole) {
  // Needs both tools: the entry is validated, then gio launch reads its Exec line and starts the
  // script.
  if (!haveProgram("desktop-file-validate") || !haveProgram("gio")) GTEST_SKIP() << "needs desktop-file-utils and gio";
  const fs::path received = root / "received";
  // The script writes each argument it receives on its own line to a temporary file, then renames
  // that file, so received appears only once it is complete.
  writeFile(executable, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + shellQuoted(received.string()) +
                            ".tmp && mv " + shellQuoted(received.string() + ".tmp") + " " +
                            shellQuoted(received.string()) + "\n");
  // The state root gathers awkward characters: space, double quote, $, backtick, %, backslash,
  // single quote, semicolon, ampersand and parentheses.
  const fs::path state = root / "Mes jeux \"x\" $HOME `id` 100% \\ it's; a&b (1)";
  const fs::path link = qrn::createDesktopShortcut(executable, state, root / "desk");

  const CommandResult validation = run("desktop-file-validate " + shellQuoted(link.string()));
  EXPECT_EQ(validation.status, 0) << validation.output;
  const CommandResult launch = run("gio launch " + shellQuoted(link.string()));
  ASSERT_EQ(launch.status, 0) << launch.output;
  // The script may still be running when gio returns, so the test polls up to 500 times every 10
  // ms, about five seconds in all.
  for (int i = 0; i < 500 && !fs::exists(received); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Expects exactly two arguments: --state, then the unaltered state root.
  EXPECT_EQ(readFile(received), "--state\n" + state.string() + "\n");
}

// Keeps the executable setup and adds a hidden 64x64 SDL window; the dummy video driver lets it
// run without a display.
class ApplicationIcon : public DesktopShortcut {
 protected:
  void SetUp() override {
    DesktopShortcut::SetUp();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    SDL_DestroyWindow(window);
    SDL_Quit();
  }
  SDL_Window* window = nullptr;
};

// Feeds a decodable PNG, an empty file, a truncated file, a missing file and an empty path. The
// window must keep a valid ID after each, and a null window must not crash.
TEST_F(ApplicationIcon, AnyPictureFileLeavesTheWindowUsable) {
  // A 1x1 opaque red PNG.
  const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                               0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
                               0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
                               0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  int width = 0;
  int height = 0;
  int channels = 0;
  // stb_image must accept the bytes before the test uses them as the valid picture; the last
  // argument asks for four channels.
  stbi_uc* decoded = stbi_load_from_memory(png, sizeof png, &width, &height, &channels, 4);
  ASSERT_NE(decoded, nullptr) << "the fixture must be a picture the decoder accepts";
  stbi_image_free(decoded);
  writeFile(root / "oravel.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
  writeFile(root / "empty.png", "");
  // Only a 30-byte prefix of the same picture, so the file is cut short.
  writeFile(root / "corrupt.png", std::string(reinterpret_cast<const char*>(png), 30));
  for (const char* name : {"oravel.png", "empty.png", "corrupt.png", "missing.png", ""}) {
    qrn::setApplicationIcon(window, root / name);
    // SDL_GetWindowID returns 0 for an invalid window, so a nonzero ID shows the window survived.
    EXPECT_EQ(SDL_GetWindowID(window) != 0, true) << name;
  }
  qrn::setApplicationIcon(nullptr, root / "oravel.png");
}

}  // namespace
