#pragma once
// A recording stand-in for xdg-open, for tests of what the launcher opens in the browser. Put its
// folder first in PATH; each run writes its arguments, where its standard streams lead and its
// process id into the folder, then runs its behaviour (a shell fragment).
#include <filesystem>
#include <string>
#include <vector>

namespace oravel::testing {

class XdgOpenStandIn {
 public:
  // `folder` must exist; the stand-in is written there as "xdg-open".
  explicit XdgOpenStandIn(std::filesystem::path folder, const std::string& behaviour = "exit 0");

  // A PATH value that finds the stand-in first and the system's tools after it.
  std::string searchPath() const;
  bool ran() const;
  // The arguments of the last run, program name excluded.
  std::vector<std::string> arguments() const;
  // The targets of its standard input, output and error, in that order.
  std::vector<std::string> streams() const;
  int processId() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace oravel::testing
