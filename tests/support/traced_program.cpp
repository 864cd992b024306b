/*
 * Forks a child that asks to be traced, stops itself and only then execs the program, so options
 * are set before the program's first instruction. The loop waits on every traced thread (clone
 * tracing makes new threads traced too), decodes each system-call entry with
 * PTRACE_GET_SYSCALL_INFO into a PathCall and asks killAt; the first yes sends SIGKILL while that
 * thread is held at the entry. A watchdog thread kills the child at the timeout, the output is
 * collected through a file in a scratch folder, and ordinary signals are handed back to the
 * threads that received them.
 */
#include "tests/support/traced_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/program.h"
#include "tests/support/temp_folder.h"

namespace oravel::testing {
namespace {

// The NUL-terminated string at `address` in the traced thread, at most 4096 bytes.
std::string stringAt(pid_t thread, std::uint64_t address) {
  // Empty for a null pointer or memory that cannot be read.
  std::string text;
  if (address == 0) return text;
  // The tracee's memory read as a file, 256 bytes per read instead of one word per
  // PTRACE_PEEKDATA.
  const std::string memory = "/proc/" + std::to_string(thread) + "/mem";
  const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char block[256];
  while (text.size() < 4096) {
    // The offset is the address plus what was read so far; a failed or empty read, as at an
    // unmapped page, ends the string there.
    const ssize_t got = ::pread(fd, block, sizeof block, static_cast<off_t>(address + text.size()));
    if (got <= 0) break;
    // Only the bytes actually read are searched.
    const void* end = std::memchr(block, '\0', static_cast<std::size_t>(got));
    if (end != nullptr) {
      text.append(block, static_cast<const char*>(end) - block);
      break;
    }
    // No NUL in this block: keep it all and read the next one.
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The path call a system-call entry makes, or an empty call for every other system call.
PathCall pathCallOf(pid_t thread, const __ptrace_syscall_info& info) {
  // The raw argument registers as 64-bit values; string arguments are addresses in the tracee.
  const auto& args = info.entry.args;
  const auto text = [&](int index) { return stringAt(thread, args[index]); };
  PathCall call;
  switch (info.entry.nr) {
    // For openat(folder, "doc.tmp", flags) the path is argument 1 and the flags argument 2; the
    // folder descriptor is not kept.
    case SYS_open: call = {"open", text(0), "", args[1]}; break;
    case SYS_openat: call = {"openat", text(1), "", args[2]}; break;
    // creat is reported as an open with the flags creat implies.
    case SYS_creat: call = {"open", text(0), "", O_CREAT | O_WRONLY | O_TRUNC}; break;
    case SYS_unlink: call = {"unlink", text(0), "", 0}; break;
    case SYS_unlinkat: call = {"unlinkat", text(1), "", 0}; break;
    case SYS_rmdir: call = {"rmdir", text(0), "", 0}; break;
    case SYS_mkdir: call = {"mkdir", text(0), "", 0}; break;
    case SYS_mkdirat: call = {"mkdirat", text(1), "", 0}; break;
    // renameat and renameat2 take source and target at indexes 1 and 3, after their folder
    // descriptors.
    case SYS_rename: call = {"rename", text(0), text(1), 0}; break;
    case SYS_renameat: call = {"renameat", text(1), text(3), 0}; break;
    case SYS_renameat2: call = {"renameat2", text(1), text(3), 0}; break;
    // Any other call leaves the name empty, which the loop ignores.
    default: break;
  }
  return call;
}

}  // namespace

TracedResult runUntilCall(const std::vector<std::string>& arguments, const std::function<bool(const PathCall&)>& killAt,
                          const std::vector<std::string>& extraEnvironment, std::chrono::milliseconds timeout) {
  if (arguments.empty()) throw std::runtime_error("no program to trace");
  TempFolder scratch("oravel-traced");
  const std::string outputPath = (scratch / "output").string();
  // A copy, so that argv can hold writable pointers into strings that live until execve.
  std::vector<std::string> argumentCopy = arguments;
  // LeakSanitizer cannot work under a tracer (it ends the program with a fatal error at its exit):
  // in a sanitizer build the traced program runs without it, its other checks kept.
  std::vector<std::string> extra = extraEnvironment;
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Appended to any ASAN_OPTIONS of this process: "halt_on_error=1" becomes
  // "halt_on_error=1:detect_leaks=0".
  extra.push_back("ASAN_OPTIONS=" + (sanitizer ? std::string(sanitizer) + ":" : std::string()) + "detect_leaks=0");
  std::vector<std::string> environment = environmentWith(extra);
  // argv and envp are built before fork, so the child only uses pointers that are ready.
  std::vector<char*> argv;
  for (auto& argument : argumentCopy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // Only async-signal-safe calls until the program runs.
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit 126 when the standard streams cannot be set up, 127 when execve fails.
    if (input < 0 || output < 0) ::_exit(126);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  int status = 0;
  // The child's own SIGSTOP must come first, as options can only be set on a stopped tracee.
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    ::kill(child, SIGKILL);
    throw std::runtime_error("the traced program did not stop");
  }
  // TRACESYSGOOD marks system-call stops as SIGTRAP|0x80, telling them from real SIGTRAPs;
  // TRACECLONE follows new threads; TRACEEXEC turns the stop after exec into an event; EXITKILL
  // kills the tracee if this tracer ends.
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE |
                       PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options));
  ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);

  // A watchdog ends a program that runs too long; the loop below then sees it die.
  std::atomic<bool> finished{false};
  std::atomic<bool> timedOut{false};
  // The watchdog reads child, timeout and both flags by reference; it is joined before they go out
  // of scope.
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!finished) {
      timedOut = true;
      ::kill(child, SIGKILL);
    }
  });

  TracedResult result;
  for (;;) {
    // -1 with __WALL collects the stops of every traced thread, clone children included.
    const pid_t thread = ::waitpid(-1, &status, __WALL);
    if (thread < 0) {
      if (errno == EINTR) continue;
      // Any other error, such as ECHILD when nothing is left to wait for, ends the loop.
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      // Other threads' ends are ignored; only the first child's end, exit code or 128 + signal,
      // ends the loop.
      if (thread == child) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    int deliver = 0;
    // A system-call stop; entries and exits both arrive here, and only entries are examined.
    if (signal == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      // Once the kill is sent, later stops are simply resumed until the child dies.
      if (!result.killed &&
          ::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const PathCall call = pathCallOf(thread, info);
        if (!call.call.empty() && killAt(call)) {
          result.killed = true;
          ::kill(child, SIGKILL);  // the thread stays stopped before the call until it dies
          // Skipping the resume below leaves this thread stopped, so it never performs the call.
          continue;
        }
      }
    } else if (status >> 16 != 0 || signal == SIGSTOP || signal == SIGTRAP) {
      // A ptrace event, a new thread's first stop, or the stop after exec: nothing to deliver.
    } else {
      // A real signal for the program, handed back on resume instead of being swallowed.
      deliver = signal;
    }
    ::ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  // Ends the watchdog's wait; it may already have killed the child.
  finished = true;
  watchdog.join();
  std::ifstream stream(outputPath, std::ios::binary);
  // The whole output file, read as bytes.
  result.output.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  // A timeout is an error only when the chosen call never came.
  if (timedOut && !result.killed) throw std::runtime_error("the traced program outlived its time: " + result.output);
  return result;
}

}  // namespace oravel::testing
