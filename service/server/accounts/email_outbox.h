#pragma once
// The reference service sends no real mail: each message is appended as one JSON line to
// <data>/outbox.jsonl ({"to", "subject", "text", "link", "sent"}), where a test or an operator
// reads it. The file is only ever appended to, never through a symbolic link, one whole line
// per write. Safe from several request threads at once.
#include <filesystem>
#include <mutex>
#include <string>

namespace oravel::service {

class EmailOutbox {
 public:
  explicit EmailOutbox(std::filesystem::path file) : file_(std::move(file)) {}

  // Throws std::runtime_error when the line cannot be written whole.
  void send(const std::string& to, const std::string& subject, const std::string& text, const std::string& link);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace oravel::service
