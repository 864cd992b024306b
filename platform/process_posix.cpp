// Process starting with posix_spawn: an argument vector (no shell), a working folder, the current
// environment plus extra entries, and either the caller's standard handles or /dev/null. The child
// gets no other descriptor of ours: everything above the standard handles is closed in the child,
// whether or not it was opened with O_CLOEXEC, so that a lock file held here is never inherited.
#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
  explicit InheritedCopies(const std::vector<FileHandle::Native>& descriptors) {
    int lowest = STDERR_FILENO + 1 + static_cast<int>(descriptors.size());
    for (FileHandle::Native fd : descriptors) lowest = std::max(lowest, static_cast<int>(fd) + 1);
    for (FileHandle::Native fd : descriptors) {
      const int copy = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, lowest);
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

// Starts the open file `descriptor` itself (execveat with an empty path), so that a file swapped
// in at its path after it was checked is never what runs. fork, then only async-signal-safe calls
// in the child; an exec failure comes back through a pipe closed by a successful exec.
pid_t startFromDescriptor(const ProcessStart& request, char* const* argv, char* const* envp) {
  // Copies numbered above every source and target, as for posix_spawn, the program's own among them.
  std::vector<FileHandle::Native> sources = request.inheritedDescriptors;
  sources.push_back(request.executableDescriptor);
  const InheritedCopies copies(sources);
  const std::size_t kept = request.inheritedDescriptors.size();
  const int descriptor = copies[kept];
  const std::string folder = request.workingFolder.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 : " + reason(errno));
  const long highest = ::sysconf(_SC_OPEN_MAX);

  // No handler of ours may run in the child before the defaults are back.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int failure = 0;
    if (request.newSession && ::setsid() < 0) failure = errno;
    if (!request.inheritStandardHandles) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (null < 0 || ::dup2(null, fd) < 0) failure = errno;
      }
      if (null > STDERR_FILENO) ::close(null);
    }
    // The report's end moves out of the way of the descriptors the program keeps.
    const int reportEnd = ::fcntl(report[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1 + static_cast<int>(kept));
    if (reportEnd < 0) failure = errno;
    for (std::size_t index = 0; index < kept && failure == 0; ++index) {
      if (::dup2(copies[index], STDERR_FILENO + 1 + static_cast<int>(index)) < 0) failure = errno;
    }
    // Every other descriptor closes at the exec, whether or not it was opened with O_CLOEXEC,
    // the program's own included.
    const unsigned first = STDERR_FILENO + 1 + static_cast<unsigned>(kept);
    if (::syscall(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (long fd = first; fd < highest; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    if (failure == 0 && !folder.empty() && ::chdir(folder.c_str()) != 0) failure = errno;
    if (failure == 0) {
      ::syscall(SYS_execveat, descriptor, "", argv, envp, AT_EMPTY_PATH);
      // A script's interpreter opens the program again by its descriptor, which must then
      // outlive the exec.
      if (errno == ENOENT && ::fcntl(descriptor, F_SETFD, 0) == 0) {
        ::syscall(SYS_execveat, descriptor, "", argv, envp, AT_EMPTY_PATH);
      }
      failure = errno;
    }
    [[maybe_unused]] const ssize_t written = ::write(reportEnd >= 0 ? reportEnd : report[1], &failure, sizeof failure);
    ::_exit(127);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    throw std::runtime_error("fork : " + reason(forkError));
  }
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    throw std::runtime_error(request.executable.string() + " : " + reason(failure));
  }
  return pid;
}

}  // namespace

std::filesystem::path findProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t end = std::min(folders.find(':'), folders.size());
    const std::string_view folder = folders.substr(0, end);
    folders.remove_prefix(std::min(end + 1, folders.size()));
    if (folder.empty() || folder.front() != '/') continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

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

int currentProcessId() { return static_cast<int>(::getpid()); }

Process Process::start(const ProcessStart& request) {
  if (request.executable.empty()) throw std::runtime_error("Aucun programme à démarrer.");
  std::vector<std::string> arguments = request.arguments;
  if (arguments.empty()) arguments.push_back(request.executable.string());
  std::vector<std::string> environment = mergedEnvironment(request.extraEnvironment);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  if (request.executableDescriptor != FileHandle::invalid) {
    Process process;
    process.pid_ = startFromDescriptor(request, argv.data(), envp.data());
    return process;
  }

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
