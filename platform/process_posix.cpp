// Placeholder until process starting lands.
#include "platform/process.h"

#include <stdexcept>

namespace oravel::platform {

Process::~Process() = default;
Process::Process(Process&& other) noexcept : pid_(other.pid_), exit_(other.exit_) { other.pid_ = -1; }
Process& Process::operator=(Process&& other) noexcept {
  pid_ = other.pid_;
  exit_ = other.exit_;
  other.pid_ = -1;
  return *this;
}
Process Process::start(const ProcessStart&) { throw std::logic_error("Process::start: not built yet"); }
std::optional<ProcessExit> Process::wait(std::chrono::milliseconds) { return exit_; }
void Process::kill() {}

}  // namespace oravel::platform
