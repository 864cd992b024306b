#include "tests/support/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <random>

#include "platform/ownership.h"
#endif

namespace oravel::testing {

TempFolder::TempFolder(std::string_view prefix) {
#ifdef _WIN32
  // No mkdtemp here: a random name, made exclusively, for the current user alone.
  std::random_device random;
  std::filesystem::path pattern;
  for (int attempt = 0;; ++attempt) {
    pattern = std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(random()));
    std::error_code error;
    if (platform::createPrivateFolder(pattern, error)) break;
    if (error || attempt == 100) {
      throw std::runtime_error("Dossier temporaire impossible : " + (error ? error.message() : pattern.string()));
    }
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Dossier temporaire impossible : " + std::string(std::strerror(errno)));
  }
#endif
  // Without links on the way, so that the folder compares equal to paths the code resolves.
  path_ = std::filesystem::canonical(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace oravel::testing
