#include "samples/sample_system.h"

#include <sys/stat.h>

#include <csetjmp>
#include <csignal>

namespace oravel::samples {
namespace {

sigjmp_buf recovery;

void recoverFromFault(int) { siglongjmp(recovery, 1); }

}  // namespace

void recoverFromOwnFault() {
  struct sigaction handler {}, previous{};
  handler.sa_handler = recoverFromFault;
  sigemptyset(&handler.sa_mask);
  sigaction(SIGSEGV, &handler, &previous);
  if (sigsetjmp(recovery, 1) == 0) {
    volatile int* volatile target = nullptr;
    *target = 0x52;
  }
  sigaction(SIGSEGV, &previous, nullptr);
}

void placePipe(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  ::mkfifo(path.c_str(), 0644);
}

std::filesystem::path executableFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace oravel::samples
