// Process starting with posix_spawn: an argument vector (no shell), a working folder, the current
// environment plus extra entries, and either the caller's standard handles or /dev/null. The child
// gets no other descriptor of ours: everything above the standard handles is closed in the child,
// whether or not it was opened with O_CLOEXEC, so that a lock file held here is never inherited.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace oravel::platform {
namespace {

std::string reason(int error) { return std::strerror(error); }

// The current environment with `extra` entries added; an extra entry replaces a current one of
// the same name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view current(*entry);
    bool replaced = false;
    for (const auto& added : extra) replaced = replaced || nameOf(added) == nameOf(current);
    if (!replaced) result.emplace_back(current);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

class FileActions {
 public:
  FileActions() {
    if (int error = posix_spawn_file_actions_init(&actions_)) throw std::runtime_error(reason(error));
  }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    if (int error = posix_spawnattr_init(&attributes_)) throw std::runtime_error(reason(error));
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Close-on-exec copies of the descriptors a program inherits, closed again here once it started.
class InheritedCopies {
 public:
  explicit InheritedCopies(const std::vector<int>& descriptors) {
    int lowest = STDERR_FILENO + 1 + static_cast<int>(descriptors.size());
    for (int fd : descriptors) lowest = std::max(lowest, fd + 1);
    for (int fd : descriptors) {
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
      if (copy < 0) {
        const int error = errno;
        closeAll();
        throw std::runtime_error("fcntl : " + reason(error));
      }
      copies_.push_back(copy);
    }
  }
  ~InheritedCopies() { closeAll(); }
  InheritedCopies(const InheritedCopies&) = delete;
  InheritedCopies& operator=(const InheritedCopies&) = delete;
  std::size_t size() const { return copies_.size(); }
  int operator[](std::size_t index) const { return copies_[index]; }

 private:
  void closeAll() {
    for (int fd : copies_) ::close(fd);
    copies_.clear();
  }
  std::vector<int> copies_;
};

void check(int error, const char* what) {
  if (error) throw std::runtime_error(std::string(what) + " : " + reason(error));
}

ProcessExit exitFrom(int status) {
  ProcessExit result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.code = 128 + result.signal;
  }
  return result;
}

// Sleeps until the process may have ended or `timeout` passed; a pidfd makes it exact, else a short
// nap keeps the polling loop cheap.
void waitForChange(int pid, std::chrono::milliseconds timeout) {
  const auto slice = std::min<std::chrono::milliseconds::rep>(timeout.count(), 1000);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd entry{pidfd, POLLIN, 0};
    ::poll(&entry, 1, static_cast<int>(slice));
    ::close(pidfd);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::chrono::milliseconds::rep>(slice, 10)));
}

}  // namespace

Process::~Process() = default;

Process::Process(Process&& other) noexcept : pid_(other.pid_), exit_(other.exit_) {
  other.pid_ = -1;
  other.exit_.reset();
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    pid_ = other.pid_;
    exit_ = other.exit_;
    other.pid_ = -1;
    other.exit_.reset();
  }
  return *this;
}

Process Process::start(const ProcessStart& request) {
  if (request.executable.empty()) throw std::runtime_error("Aucun programme à démarrer.");
  std::vector<std::string> arguments = request.arguments;
  if (arguments.empty()) arguments.push_back(request.executable.string());
  std::vector<std::string> environment = mergedEnvironment(request.extraEnvironment);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  // A relative program path names a file relative to the caller's folder, not the child's.
  const std::filesystem::path executable =
      request.workingFolder.empty() ? request.executable : std::filesystem::absolute(request.executable);

  FileActions actions;
  if (!request.inheritStandardHandles) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      check(posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                             0),
            "posix_spawn_file_actions_addopen");
    }
  }
  // Inherited descriptors go to 3, 4, ... through copies numbered above every source and target,
  // so that no move overwrites a descriptor still to be moved.
  const InheritedCopies inherited(request.inheritedDescriptors);
  for (std::size_t index = 0; index < inherited.size(); ++index) {
    check(posix_spawn_file_actions_adddup2(actions.get(), inherited[index], STDERR_FILENO + 1 + static_cast<int>(index)),
          "posix_spawn_file_actions_adddup2");
  }
  check(posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1 + static_cast<int>(inherited.size())),
        "posix_spawn_file_actions_addclosefrom_np");
  if (!request.workingFolder.empty()) {
    check(posix_spawn_file_actions_addchdir_np(actions.get(), request.workingFolder.c_str()),
          "posix_spawn_file_actions_addchdir_np");
  }

  // The child starts with default signal dispositions and an empty mask, whatever the caller set.
  SpawnAttributes attributes;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  check(posix_spawnattr_setsigdefault(attributes.get(), &all), "posix_spawnattr_setsigdefault");
  check(posix_spawnattr_setsigmask(attributes.get(), &none), "posix_spawnattr_setsigmask");
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.newSession) flags |= POSIX_SPAWN_SETSID;
  check(posix_spawnattr_setflags(attributes.get(), flags), "posix_spawnattr_setflags");

  pid_t pid = -1;
  int error = posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (error) throw std::runtime_error(executable.string() + " : " + reason(error));
  Process process;
  process.pid_ = pid;
  return process;
}

std::optional<ProcessExit> Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || exit_) return exit_;
  // Clamped so that a "forever" timeout cannot overflow the clock.
  const auto limit = std::clamp(timeout, std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(24 * 365)));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      exit_ = exitFrom(status);
      return exit_;
    }
    if (result < 0 && errno != EINTR) throw std::runtime_error("waitpid : " + reason(errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    waitForChange(pid_, left);
  }
}

void Process::kill() {
  if (running()) ::kill(pid_, SIGKILL);
}

}  // namespace oravel::platform
