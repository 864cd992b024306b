#pragma once
// For tests: a private configuration folder ($XDG_CONFIG_HOME) so that the per-user master key
// of a test never touches the real one, and a second folder stands for another user.
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/utf8_path.h"
#include "tests/support/temp_folder.h"

namespace qrn::online::testing {

class TestUserConfig {
 public:
  TestUserConfig() : folder_("online-config"), saved_(oravel::platform::environmentValue("XDG_CONFIG_HOME")) { use(); }
  ~TestUserConfig() {
    if (saved_) oravel::platform::setEnvironmentValue("XDG_CONFIG_HOME", *saved_);
    else oravel::platform::unsetEnvironmentValue("XDG_CONFIG_HOME");
  }
  void use() const { oravel::platform::setEnvironmentValue("XDG_CONFIG_HOME", oravel::utf8(folder_.path())); }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  oravel::testing::TempFolder folder_;
  std::optional<std::string> saved_;
};

}  // namespace qrn::online::testing
