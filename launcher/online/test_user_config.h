#pragma once
// For tests: a private configuration folder ($XDG_CONFIG_HOME) so that the per-user master key
// of a test never touches the real one, and a second folder stands for another user.
#include <cstdlib>
#include <string>

#include "tests/support/temp_folder.h"

namespace qrn::online::testing {

class TestUserConfig {
 public:
  TestUserConfig() : folder_("online-config") {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old, hadOld_ = true;
    use();
  }
  ~TestUserConfig() {
    if (hadOld_) ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
  }
  void use() const { ::setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  oravel::testing::TempFolder folder_;
  std::string saved_;
  bool hadOld_ = false;
};

}  // namespace qrn::online::testing
