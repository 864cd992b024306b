// The game under ptrace: one thread watches the game's threads (SIGCHLD through a signalfd) and
// the dump channel (a socket pair) with one poll.
#include "platform/monitored_game.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/owned_descriptor_posix.h"
#include "platform/process_dump_linux.h"

extern char** environ;

namespace oravel::platform {

namespace {

namespace fs = std::filesystem;

constexpr const char* startFailure = "Démarrage du jeu impossible.";
constexpr const char* watchFailure = "Suivi du jeu interrompu.";
constexpr const char* exitUnknown = "Code de sortie du jeu indisponible.";
constexpr char dumpMarker[38] = "Quarrion: unhandled application error";
constexpr std::chrono::seconds threadStopWait{2};
constexpr unsigned closeOnExec = 4;  // CLOSE_RANGE_CLOEXEC

using Descriptor = oravel::platform::OwnedDescriptor;

// SIGCHLD is blocked while the game runs so that it only reaches the signalfd.
class ChildSignals {
 public:
  ChildSignals() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child, &previous);
    fd.reset(signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC));
  }
  ~ChildSignals() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;

  sigset_t previous;
  Descriptor fd;
};

// The log takes standard output and error; a link is never followed, and anything but a regular
// file (a pipe left there would block) is not used.
int openLog(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ftruncate(fd, 0) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> gameEnvironment(const MonitoredGame& game, int channel) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "QUARRION_MONITOR_FD" ||
        std::find(game.withheldVariables.begin(), game.withheldVariables.end(), name) != game.withheldVariables.end())
      continue;
    environment.emplace_back(text);
  }
  environment.insert(environment.end(), game.environment.begin(), game.environment.end());
  if (channel >= 0) environment.push_back("QUARRION_MONITOR_FD=" + std::to_string(channel));
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

struct Started {
  pid_t pid = -1;
  bool traced = false;
};

// fork and exec. The child waits for the parent's go (so that tracing starts before exec) and
// reports a failed set-up or exec through a close-on-exec pipe: end of file means exec succeeded.
Started startGame(const MonitoredGame& game, int gameChannel, bool trace) {
  std::vector<std::string> arguments = game.arguments;
  std::vector<std::string> environment = gameEnvironment(game, gameChannel);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  const std::string workingFolder = game.workingFolder.string();
  const std::string program = game.executable.string();

  // The handle the game keeps (its release hold) stays open in the game, even past the monitor's end.
  const int holdDescriptor = static_cast<int>(game.inherited);
  Descriptor log(openLog(game.log));
  Descriptor null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const bool redirect = log.get() >= 0 && null.get() >= 0;
  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error(startFailure);
  Descriptor reportRead(report[0]), reportWrite(report[1]);
  if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error(startFailure);
  Descriptor goRead(go[0]), goWrite(go[1]);

  sigset_t empty;
  sigemptyset(&empty);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(startFailure);
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int failure = 0;
    const auto fail = [&](int error) {
      failure = error;
      writeAll(reportWrite.get(), &failure, sizeof failure);
      _exit(127);
    };
    pthread_sigmask(SIG_SETMASK, &empty, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (redirect && (dup2(null.get(), 0) < 0 || dup2(log.get(), 1) < 0 || dup2(log.get(), 2) < 0)) fail(errno);
    // Nothing of the monitor's but the standard handles, the channel and the release hold reaches
    // the game.
    syscall(SYS_close_range, 3u, ~0u, closeOnExec);
    if (gameChannel >= 0 && fcntl(gameChannel, F_SETFD, 0) != 0) fail(errno);
    if (holdDescriptor >= 0 && fcntl(holdDescriptor, F_SETFD, 0) != 0) fail(errno);
    if (chdir(workingFolder.c_str()) != 0) fail(errno);
    char ready = 0;
    ssize_t got;
    do got = read(goRead.get(), &ready, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    fail(errno);
  }

  reportWrite.reset();
  goRead.reset();
  bool traced = false;
  if (trace) {
    const long options = PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEEXIT;
    // Refused tracing (a security module, an outer tracer) leaves the game to run untraced.
    traced = ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(options)) == 0;
  }
  const char ready = 1;
  writeAll(goWrite.get(), &ready, 1);
  goWrite.reset();

  int failure = 0;
  ssize_t got;
  do got = read(reportRead.get(), &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  if (got != 0) {
    // The child could not start the game: let it end and collect it.
    int status = 0;
    while (waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status)) ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    throw std::runtime_error(startFailure);
  }
  return {pid, traced};
}

MonitoredExit exitOf(int status) {
  if (WIFSIGNALED(status))
    return {128u + static_cast<std::uint32_t>(WTERMSIG(status)), WTERMSIG(status), false};
  return {static_cast<std::uint32_t>(WEXITSTATUS(status)), 0, false};
}

MonitoredExit waitUntraced(pid_t pid) {
  int status = 0;
  pid_t got;
  do got = waitpid(pid, &status, 0);
  while (got < 0 && errno == EINTR);
  if (got != pid) throw std::runtime_error(exitUnknown);
  return exitOf(status);
}

// The signals a crash ends a process with: their default action leaves a core.
bool crashSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
      return true;
    default:
      return false;
  }
}

// Whether a thread's own handler will take `signal`: caught and not blocked by that thread (the
// kernel forces the default action on a blocked fault).
bool handledByGame(pid_t process, pid_t thread, int signal) {
  std::ifstream status("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/status");
  unsigned long long blocked = 0, caught = 0;
  bool sawBlocked = false, sawCaught = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) sawBlocked = std::sscanf(line.c_str() + 7, "%llx", &blocked) == 1;
    if (line.rfind("SigCgt:", 0) == 0) sawCaught = std::sscanf(line.c_str() + 7, "%llx", &caught) == 1;
  }
  const unsigned long long bit = 1ull << (signal - 1);
  return sawBlocked && sawCaught && (caught & bit) != 0 && (blocked & bit) == 0;
}

class Watch {
 public:
  // Untraced (tracing was refused), the watch only waits for the end and answers dump requests.
  Watch(pid_t pid, bool traced, int signals, int channel, fs::path dumpPath)
      : pid(pid), traced(traced), signals(signals), channel(channel), dumpPath(std::move(dumpPath)) {
    threads.insert(pid);
  }

  MonitoredExit run() {
    while (!exit) {
      while (!pending.empty() && !exit) {
        const auto [thread, status] = pending.front();
        pending.pop_front();
        handle(thread, status);
      }
      if (exit) break;
      pollfd watched[2] = {{signals, POLLIN, 0}, {channel, POLLIN, 0}};
      // The timeout only guards against a lost SIGCHLD; the end of the game is learnt from waitpid.
      const int ready = poll(watched, channel >= 0 ? 2 : 1, 1000);
      if (ready < 0 && errno != EINTR) throw std::runtime_error(watchFailure);
      if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
        signalfd_siginfo drained;
        while (read(signals, &drained, sizeof drained) > 0) {
        }
      }
      reap();
      if (ready > 0 && channel >= 0 && watched[1].revents != 0) onChannel();
    }
    MonitoredExit result = *exit;
    result.dumpWritten = dumpWritten;
    return result;
  }

 private:
  void reap() {
    for (;;) {
      int status = 0;
      const pid_t thread = waitpid(-1, &status, __WALL | WNOHANG);
      if (thread > 0) {
        handle(thread, status);
        if (exit) return;
        continue;
      }
      if (thread < 0 && errno == EINTR) continue;
      if (thread < 0 && errno == ECHILD) throw std::runtime_error(exitUnknown);
      return;
    }
  }

  void resume(pid_t thread, int signal) { ptrace(PTRACE_CONT, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))); }

  void handle(pid_t thread, int status) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      threads.erase(thread);
      if (thread == pid) exit = exitOf(status);
      return;
    }
    if (!WIFSTOPPED(status)) return;
    threads.insert(thread);
    const int signal = WSTOPSIG(status);
    const int event = status >> 16;
    unsigned long message = 0;
    switch (event) {
      case PTRACE_EVENT_EXEC:  // the game's image is loaded: its first stop, swallowed
      case PTRACE_EVENT_STOP:
        if (event == PTRACE_EVENT_STOP &&
            (signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU)) {
          ptrace(PTRACE_LISTEN, thread, nullptr, nullptr);  // a stop asked of the game: it stays stopped
          return;
        }
        resume(thread, 0);
        return;
      case PTRACE_EVENT_CLONE:
        if (ptrace(PTRACE_GETEVENTMSG, thread, nullptr, &message) == 0) threads.insert(static_cast<pid_t>(message));
        resume(thread, 0);
        return;
      case PTRACE_EVENT_EXIT:
        // The safety net: a crash whose signal was not seen is still dumped while the threads exist.
        if (ptrace(PTRACE_GETEVENTMSG, thread, nullptr, &message) == 0) {
          const int ending = static_cast<int>(message);
          if (WIFSIGNALED(ending) && crashSignal(WTERMSIG(ending)))
            dump(DumpException{static_cast<std::uint32_t>(thread), static_cast<std::uint32_t>(WTERMSIG(ending)), 0, 0},
                 thread);
        }
        resume(thread, 0);
        return;
      case 0:
        break;
      default:
        resume(thread, 0);
        return;
    }
    // A signal for the game. Its own handler runs first (first chance); a crash no handler takes
    // is the last chance: dumped, then delivered.
    if (crashSignal(signal) && !handledByGame(pid, thread, signal)) {
      siginfo_t info{};
      DumpException exception{static_cast<std::uint32_t>(thread), static_cast<std::uint32_t>(signal), 0, 0};
      if (ptrace(PTRACE_GETSIGINFO, thread, nullptr, &info) == 0) {
        exception.code = static_cast<std::uint32_t>(info.si_code);
        exception.address = reinterpret_cast<std::uintptr_t>(info.si_addr);
      }
      dump(exception, thread);
    }
    resume(thread, signal);
  }

  // A dump request: exactly the marker, one record of the socket. Every record is acknowledged so
  // that the game never waits for nothing.
  void onChannel() {
    char record[64];
    const ssize_t size = recv(channel, record, sizeof record, MSG_TRUNC | MSG_DONTWAIT);
    if (size == 0) {
      channel = -1;  // every copy of the game's end is closed
      return;
    }
    if (size < 0) return;
    if (size == static_cast<ssize_t>(sizeof dumpMarker) && std::memcmp(record, dumpMarker, sizeof dumpMarker) == 0)
      dump(std::nullopt, -1);
    const char acknowledgement = 1;
    send(channel, &acknowledgement, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  // Stops every thread (`stopped` already is), writes the dump, lets them go on. Only the first
  // dump of a run is kept.
  void dump(const std::optional<DumpException>& exception, pid_t stopped) {
    if (!traced || dumpWritten || dumpPath.empty() || attempts >= maximumAttempts) return;
    ++attempts;
    std::vector<int> inDump;
    if (stopped > 0) inDump.push_back(stopped);
    std::vector<pid_t> interrupted;
    for (const pid_t thread : threads)
      if (thread != stopped && ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) == 0) interrupted.push_back(thread);
    std::vector<pid_t> toResume;
    const auto deadline = std::chrono::steady_clock::now() + threadStopWait;
    for (const pid_t thread : interrupted) {
      int status = 0;
      pid_t got;
      while ((got = waitpid(thread, &status, __WALL | WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (got != thread) continue;
      if (WIFSTOPPED(status)) inDump.push_back(thread);
      if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_STOP && WSTOPSIG(status) == SIGTRAP)
        toResume.push_back(thread);
      else
        pending.emplace_back(thread, status);  // a stop of its own: handled once the dump is written
    }
    std::sort(inDump.begin(), inDump.end());  // the main thread first, as the process lists them
    try {
      dumpWritten = writeDumpFile(dumpPath, encodeMinidump(readProcessDump(pid, inDump, exception)));
    } catch (const std::exception&) {
      // no dump; the game goes on
    }
    for (const pid_t thread : toResume) resume(thread, 0);
  }

  static constexpr int maximumAttempts = 3;  // a dump refused for its size is not retried for ever

  pid_t pid;
  bool traced;
  int signals;
  int channel;
  fs::path dumpPath;
  std::set<pid_t> threads;
  std::deque<std::pair<pid_t, int>> pending;
  bool dumpWritten = false;
  int attempts = 0;
  std::optional<MonitoredExit> exit;
};

}  // namespace

MonitoredExit runMonitoredGame(const MonitoredGame& game) {
  if (game.dump.empty()) return waitUntraced(startGame(game, -1, false).pid);

  ChildSignals signals;
  int pair[2];
  Descriptor monitorEnd, gameEnd;
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
    monitorEnd.reset(pair[0]);
    gameEnd.reset(pair[1]);
  }
  if (signals.fd.get() < 0) return waitUntraced(startGame(game, -1, false).pid);
  const Started started = startGame(game, gameEnd.get(), true);
  gameEnd.reset();
  return Watch(started.pid, started.traced, signals.fd.get(), monitorEnd.get(), game.dump).run();
}

}  // namespace oravel::platform
