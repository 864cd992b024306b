/*
 * Starts an Xvfb server with posix_spawnp and learns its display number through a pipe that the
 * child sees as descriptor 3. The constructor blocks until Xvfb writes that number and a newline,
 * then stores the display name. The destructor sends SIGTERM to the child and reaps it.
 */
#include "tests/window/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace oravel::testing {

namespace {
// Xvfb writes the display number it chose to this descriptor once it accepts clients.
constexpr int displayDescriptor = 3;
}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) {
  int channel[2];
  // Both ends close on exec, so only the copy the dup2 makes as descriptor 3 reaches Xvfb, because
  // dup2 clears that flag.
  if (pipe2(channel, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], displayDescriptor);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(displayDescriptor), "-screen", "0",
                                     screen, "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read would never see end of file if Xvfb died without
  // writing.
  close(channel[1]);
  if (spawned != 0) {
    close(channel[0]);
    throw std::runtime_error("Xvfb could not be started");
  }

  std::string number;
  pollfd waiting{channel[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    // Each byte gets up to 30 seconds; a timeout, error or end of file stops the loop with an
    // incomplete line.
    if (poll(&waiting, 1, 30000) <= 0) break;
    char byte;
    if (read(channel[0], &byte, 1) != 1) break;
    number.push_back(byte);
  }
  close(channel[0]);
  if (number.empty() || number.back() != '\n') {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report its display");
  }
  number.pop_back();
  // For example, "1\n" becomes ":1".
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace oravel::testing
