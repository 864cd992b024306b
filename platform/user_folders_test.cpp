/*
 * Tests that the POSIX folder lookups follow XDG variables only when absolute and that the data
 * folder is created. It also checks that the executable folder exists, the platform and program
 * names, and that an error box returns without a display. ScopedVariable sets or unsets an
 * environment variable and, on destruction, restores its previous value or absence.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/message_box.h"
#include "platform/platform_name.h"
#include "platform/user_folders.h"
#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {
namespace fs = std::filesystem;

// Sets an environment variable for one scope and restores it afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value means unset, so tests can check the fallback for a missing variable.
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(UserFolders, DataFolderFollowsXdgAndIsCreated) {
  const oravel::testing::TempFolder temp{"oravel-xdg"};
  const fs::path& base = temp.path();
  {
    ScopedVariable data("XDG_DATA_HOME", (base / "data").c_str());
    EXPECT_EQ(userDataFolder(), base / "data" / "Kestrelworks" / "Quarrion");
    EXPECT_TRUE(fs::is_directory(base / "data" / "Kestrelworks" / "Quarrion"));
  }
  {
    // A relative XDG value does not count: the home folder's default applies.
    ScopedVariable data("XDG_DATA_HOME", "relative");
    ScopedVariable home("HOME", base.c_str());
    EXPECT_EQ(userDataFolder(), base / ".local" / "share" / "Kestrelworks" / "Quarrion");
    // XDG_CONFIG_HOME is unset while HOME points at base, so the configuration folder falls back
    // to base/.config.
    ScopedVariable config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(userConfigFolder(), base / ".config");
  }
}

TEST(UserFolders, ExecutableFolderHoldsThisTest) {
  const fs::path folder = executableFolder();
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST(Platform, NameAndProgramNames) {
  EXPECT_STREQ(name, "linux-x64");
  EXPECT_EQ(executableName("quarrion_launcher"), "quarrion_launcher");
}

TEST(MessageBox, WithoutADisplayReturnsAtOnce) {
  // With both display variables unset, the test passes once showErrorBox returns.
  ScopedVariable display("DISPLAY", nullptr);
  ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
  showErrorBox("Oravel Games", "Essai");
}

}  // namespace
}  // namespace oravel::platform
