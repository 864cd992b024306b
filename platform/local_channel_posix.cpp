/*
 * Listens on a Unix stream socket addressed as /proc/self/fd/<folder descriptor>/<name>, so the
 * address stays short whatever the folder's path is. open binds the socket, sets its mode and
 * records the socket file's device and inode, which the destructor checks before unlinking. take
 * accepts same-user connections without waiting and gives each one a second to deliver its line.
 * sendLocalMessage checks the socket's owner and the peer's user before writing.
 */
#include "platform/local_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/owned_descriptor_posix.h"

namespace oravel::platform {
namespace {

// A line with its newline fits in 64 bytes, and each take accepts at most 4 connections and keeps
// at most 8 waiting.
constexpr std::size_t largestMessage = 64;
constexpr int connectionsPerTake = 4;
constexpr std::size_t largestWaiting = 8;

// The socket's address through the folder's open descriptor: short whatever the folder's path,
// and the folder checked once is the one used.
bool addressIn(int folder, std::string_view name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + std::string(name);
  // The path must leave room for the ending zero in sun_path, and a name with a slash is refused.
  if (path.size() >= sizeof address.sun_path || name.find('/') != std::string_view::npos) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int openFolder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool sameUser(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // SO_PEERCRED gives the user of the process at the other end, and any failure counts as another
  // user.
  return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

}  // namespace

LocalListener::~LocalListener() {
  for (const Waiting& waiting : waiting_) ::close(waiting.descriptor);
  if (descriptor_ < 0) return;
  ::close(descriptor_);
  // Only the socket file this listener made: a successor's is left alone.
  const OwnedDescriptor folder(openFolder(folder_));
  // Reopens the folder by path and unlinks only an entry that is still a socket with the recorded
  // device and inode.
  struct stat status{};
  if (folder.get() >= 0 && ::fstatat(folder.get(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISSOCK(status.st_mode) && status.st_dev == device_ && status.st_ino == inode_) {
    ::unlinkat(folder.get(), name_.c_str(), 0);
  }
}

LocalListener::Opened LocalListener::open(const std::filesystem::path& folder, std::string_view name) {
  const OwnedDescriptor directory(openFolder(folder));
  // O_NOFOLLOW fails a link with ELOOP and O_DIRECTORY fails a non-folder with ENOTDIR; both are
  // refused.
  if (directory.get() < 0) return errno == ELOOP || errno == ENOTDIR ? Opened::refused : Opened::failed;
  sockaddr_un address;
  if (!addressIn(directory.get(), name, address)) return Opened::failed;
  const std::string file(name);

  struct stat status{};
  if (::fstatat(directory.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    // Anything but a socket is kept and refused, while a socket, live or not, is removed.
    if (!S_ISSOCK(status.st_mode)) return Opened::refused;
    if (::unlinkat(directory.get(), file.c_str(), 0) != 0) return Opened::failed;  // stale
  } else if (errno != ENOENT) {
    return Opened::failed;
  }

  OwnedDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return Opened::failed;
  // The folder is the user's alone (0700), so nobody else reaches the socket before its mode is set.
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Order matters: bind creates the file, its mode is then narrowed, and its device and inode are
  // read last. Any failure after bind removes the file it made.
  if (bound != 0 || ::fchmodat(directory.get(), file.c_str(), 0600, 0) != 0 || ::listen(listener.get(), 8) != 0 ||
      ::fstatat(directory.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (bound == 0) ::unlinkat(directory.get(), file.c_str(), 0);
    return Opened::failed;
  }
  descriptor_ = listener.release();
  folder_ = folder;
  name_ = file;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  return Opened::done;
}

std::vector<std::string> LocalListener::take() {
  std::vector<std::string> messages;
  if (descriptor_ < 0) return messages;
  const auto now = std::chrono::steady_clock::now();
  // Connections beyond these limits stay queued until a later call.
  for (int i = 0; i < connectionsPerTake && waiting_.size() < largestWaiting; ++i) {
    OwnedDescriptor connection(::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.get() < 0) break;
    // A connection from another user is closed unread when `connection` goes out of scope.
    if (sameUser(connection.get())) waiting_.push_back({connection.release(), now + std::chrono::seconds(1)});
  }
  // A connection whose line has not arrived yet is read again at the next call, for a second.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    // One byte more than the largest line, so a longer line shows up as a count of 65 and is
    // dropped.
    char buffer[largestMessage + 1];
    const ssize_t count = ::recv(it->descriptor, buffer, sizeof buffer, 0);
    // Only "no data yet" before the deadline defers the connection; end of stream, an error or an
    // expired deadline closes it.
    const bool later = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now < it->until;
    if (later) {
      ++it;
      continue;
    }
    if (count > 0 && static_cast<std::size_t>(count) <= largestMessage) {
      std::string message(buffer, static_cast<std::size_t>(count));
      if (const auto end = message.find('\n'); end != std::string::npos) message.resize(end);
      messages.push_back(std::move(message));
    }
    ::close(it->descriptor);
    it = waiting_.erase(it);
  }
  return messages;
}

bool sendLocalMessage(const std::filesystem::path& folder, std::string_view name, std::string_view message,
                      std::chrono::milliseconds limit) {
  // The newline counts: "show" needs 5 bytes, and a 100-byte message is refused before any
  // connection.
  if (message.size() + 1 > largestMessage) return false;
  const OwnedDescriptor directory(openFolder(folder));
  if (directory.get() < 0) return false;
  struct stat status{};
  const std::string file(name);
  if (::fstatat(directory.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(status.st_mode) ||
      status.st_uid != ::getuid())
    return false;
  sockaddr_un address;
  if (!addressIn(directory.get(), name, address)) return false;
  const OwnedDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (connection.get() < 0) return false;
  // A non-blocking connect may still be under way; the writability poll waits for it.
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS && errno != EAGAIN)
    return false;
  if (!sameUser(connection.get())) return false;
  const std::string line = std::string(message) + "\n";
  pollfd writable{connection.get(), POLLOUT, 0};
  if (::poll(&writable, 1, static_cast<int>(limit.count())) != 1 || (writable.revents & POLLOUT) == 0) return false;
  // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, and success needs
  // the whole line sent at once.
  return ::send(connection.get(), line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

}  // namespace oravel::platform
