// The games' side of the contract that speaks to the system: the phase file and the monitor's
// channel (an inherited descriptor here).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "samples/game_contract.h"

namespace oravel::samples {

void writePhase(Phase phase) {
  const char* folder = std::getenv("QUARRION_CRASH_DIR");
  if (folder == nullptr || *folder == '\0') return;
  const std::string file = std::string(folder) + "/phase";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::string(phaseName(phase)) + "\n";
  [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
  close(fd);
}

bool sendToMonitor(std::string_view bytes) {
  const char* text = std::getenv("QUARRION_MONITOR_FD");
  if (text == nullptr) return false;
  int fd = -1;
  const char* end = text + std::strlen(text);
  if (std::from_chars(text, end, fd).ptr != end || fd < 0 || fcntl(fd, F_GETFD) < 0) return false;

  // One write of 38 bytes: below PIPE_BUF, so it reaches the monitor whole. On a socket, a monitor
  // that is gone must not end the game with SIGPIPE.
  struct stat channel {};
  const bool socket = fstat(fd, &channel) == 0 && S_ISSOCK(channel.st_mode);
  ssize_t written;
  do written = socket ? send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : write(fd, bytes.data(), bytes.size());
  while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(bytes.size())) return false;

  // On a socket the monitor answers once the dump is taken, so the dump shows the game as it was
  // when it asked. Through a one-way pipe there is no answer and the game simply goes on.
  if (!socket) return true;
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, 10000) > 0 && (wait.revents & POLLIN) != 0) {
    char acknowledgement;
    [[maybe_unused]] const ssize_t got = read(fd, &acknowledgement, 1);
  }
  return true;
}

}  // namespace oravel::samples
