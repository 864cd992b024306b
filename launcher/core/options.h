#pragma once
// What the player asked for on the command line; owned by the entry, read by the window and the
// library.
#include <cstdint>
#include <filesystem>
#include <string>

namespace oravel {

struct Options {
  std::string gameUrl;
  std::string veyportUrl;
  std::string launcherUrl;
  std::string accountUrl;
  bool offline = false;
  bool allowLocalHttp = false;
  bool selfUpdate = true;
  std::int32_t width = 1280;
  std::int32_t height = 760;
  std::int32_t frames = 0;
  std::int32_t pollSeconds = 30;
  std::uint64_t game = 0;
  std::string panel;
  std::filesystem::path capturePath;
  std::filesystem::path diagnostics;
};

}  // namespace oravel
