#pragma once
// A private local channel between processes of the same user: a listening socket file in a
// folder of that user (mode 0600), which only processes of the same user may write to. The
// running launcher listens on one in its state folder, so that a second start can ask it to show
// its window.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oravel::platform {

class LocalListener {
 public:
  enum class Opened {
    done,
    refused,  // a link, or anything that is not a socket, in the socket's place
    failed,
  };

  LocalListener() = default;
  ~LocalListener();  // stops listening and removes the socket it made
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Listens at `folder` / `name`. A socket left there by a process that no longer listens is
  // replaced; a live one is replaced too (the caller holds the lock that makes it the only
  // listener of that folder). The folder is opened without following a link.
  Opened open(const std::filesystem::path& folder, std::string_view name);
  bool isOpen() const { return descriptor_ >= 0; }

  // Never waits: the messages (one line each, at most 64 bytes) of the connections of processes
  // of this user that arrived so far; a connection gets a second to say its line, and anything
  // longer, or from another user, is dropped unread.
  std::vector<std::string> take();

 private:
  struct Waiting {
    int descriptor;
    std::chrono::steady_clock::time_point until;
  };
  int descriptor_ = -1;
  std::vector<Waiting> waiting_;
  std::filesystem::path folder_;
  std::string name_;
  unsigned long long device_ = 0, inode_ = 0;  // the socket file this listener made
  std::shared_ptr<void> connecting_;  // Windows: the pending connection of the listening pipe
};

// Sends one line to the listener at `folder` / `name`; false when nobody listens there, the
// socket belongs to another user, or it does not answer within `limit`.
bool sendLocalMessage(const std::filesystem::path& folder, std::string_view name, std::string_view message,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

}  // namespace oravel::platform
