/*
 * Reads the commit a folder's repository has checked out by spawning git rev-parse HEAD with its
 * output on a pipe, and accepts the answer only in the shape isCommit checks. Every failure, from
 * the pipe to a nonzero exit, yields an empty string.
 */
#include "service/publish/source_commit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <vector>

extern char** environ;

namespace oravel::publish {

bool isCommit(const std::string& text) {
  static const std::regex pattern("[0-9a-f]{40}");
  return std::regex_match(text, pattern);
}

std::string repositoryCommit(const std::filesystem::path& folder) {
  int pipeEnds[2];
  // Close-on-exec keeps both pipe ends out of git; dup2 gives the write end to its standard output
  // without that flag.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // An argument vector, never a shell: the folder name is only ever a path to git.
  std::vector<std::string> arguments = {"git", "-C", folder.string(), "rev-parse", "HEAD"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = -1;
  const int started = posix_spawnp(&child, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its own write end first, or read would never see end of file once git exits.
  close(pipeEnds[1]);

  std::string output;
  if (started == 0) {
    char buffer[256];
    for (;;) {
      const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
      // Past 4096 bytes, reads go on but are discarded, so git never stalls on a full pipe.
      if (count > 0 && output.size() < 4096) output.append(buffer, static_cast<std::size_t>(count));
      else if (count == 0 || (count < 0 && errno != EINTR)) break;
    }
  }
  close(pipeEnds[0]);
  if (started != 0) return {};

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};

  // Strips trailing CR and LF, taking git's 41-character answer down to 40.
  output.erase(std::find_if(output.rbegin(), output.rend(), [](char c) { return c != '\n' && c != '\r'; }).base(),
               output.end());
  return isCommit(output) ? output : std::string();
}

}  // namespace oravel::publish
