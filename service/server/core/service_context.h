#pragma once
// What every route family needs to know about the running service.
#include <filesystem>
#include <string>
#include <vector>

namespace oravel::service {

struct ServiceContext {
  std::filesystem::path dataFolder;
  std::vector<std::string> bases;  // "/quarrion-desktop", …; the first carries the telemetry routes
  std::string platform;            // "linux-x64"

  // <data>/<base without its leading slash>
  std::filesystem::path baseFolder(const std::string& base) const { return dataFolder / base.substr(1); }
};

}  // namespace oravel::service
