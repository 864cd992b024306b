#pragma once
// A private X server (Xvfb) for one test, on the first free display number, stopped at the end.
#include <string>

namespace oravel::testing {

class VirtualDisplay {
 public:
  // Throws std::runtime_error when Xvfb cannot be started.
  VirtualDisplay(int width = 2600, int height = 1600);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }
  int processId() const { return pid_; }

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace oravel::testing
