#pragma once
// A private temporary folder for one test, removed with everything in it at the end. Its path
// is canonical: no link, "." or ".." in it.
#include <filesystem>
#include <string_view>

namespace oravel::testing {

class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "oravel-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

}  // namespace oravel::testing
