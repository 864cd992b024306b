/*
 * Runs a program to completion with standard input from /dev/null and its standard output and
 * standard error captured through two pipes. After spawning, the parent closes its write ends and
 * polls both read ends until each reaches end of file or the deadline passes. On timeout it kills
 * the child with SIGKILL; either way it reaps the child before returning or throwing.
 * environmentWith builds the child's environment by overriding entries of this process's
 * environment.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace oravel::testing {
namespace {

// The whole entry is returned when it holds no '='.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The pointers point into texts, which must outlive them and must not change size; the trailing
// null ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps the pipe ends out of the child; only the dup2 copies on 1 and 2 survive
    // exec, because dup2 clears that flag on the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  ~Pipe() { closeRead(); closeWrite(); }
  void closeRead() { if (fds[0] >= 0) ::close(fds[0]); fds[0] = -1; }
  void closeWrite() { if (fds[1] >= 0) ::close(fds[1]); fds[1] = -1; }
};

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child killed by SIGKILL (9) gives 137, as a shell would report.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    // Drops inherited entries with the same name as an added one. For example, an inherited
    // PATH=/bin with an added PATH=/x leaves only PATH=/x, placed at the end.
    for (const auto& added : extra) replaced = replaced || nameOf(added) == nameOf(text);
    if (!replaced) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

ProgramResult runProgram(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment,
                         std::chrono::milliseconds timeout) {
  if (arguments.empty()) throw std::runtime_error("runProgram: empty argument vector");
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);

  std::vector<std::string> argumentTexts = arguments;
  std::vector<std::string> environmentTexts = environmentWith(extraEnvironment);
  auto argv = pointers(argumentTexts);
  auto envp = pointers(environmentTexts);
  pid_t pid = -1;
  // posix_spawnp searches PATH when argv[0] holds no slash.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("Démarrage impossible de " + arguments[0] + " : " + std::strerror(spawned));
  }
  // The parent must drop its write ends, or read would never return 0 once the child has closed
  // its own.
  out.closeWrite();
  err.closeWrite();

  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  // Runs until both pipes have reached end of file; an output that closed early keeps its
  // descriptor at -1.
  while (out.fds[0] >= 0 || err.fds[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // poll skips entries whose fd is negative, so a closed pipe reports no events.
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends the reading; the child is still reaped below.
      break;
    }
    Pipe* pipes[2] = {&out, &err};
    std::string* texts[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      // Reads at most 64 KiB per ready pipe per turn; a hang-up also sets revents and then reads
      // 0.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipes[i]->closeRead();
      }
    }
  }
  // Killing before waitpid stops the wait from blocking on a child that overran its time.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  // Retries only when a signal interrupted the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) throw std::runtime_error(arguments[0] + " ne s’est pas terminé à temps");
  result.exitCode = exitCodeOf(status);
  return result;
}

}  // namespace oravel::testing
