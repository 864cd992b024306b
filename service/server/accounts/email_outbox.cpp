/*
 * Appends each outgoing message to the outbox file as one JSON line, opening and closing the file
 * for every message.
 */
#include "service/server/accounts/email_outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace oravel::service {

void EmailOutbox::send(const std::string& to, const std::string& subject, const std::string& text,
                       const std::string& link) {
  // The time and the line are built before the lock is taken, so the lock covers only the file
  // write.
  const auto sent =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string line =
      nlohmann::json{{"to", to}, {"subject", subject}, {"text", text}, {"link", link}, {"sent", sent}}.dump() + "\n";
  std::lock_guard lock(mutex_);
  // O_NOFOLLOW refuses a symbolic link at the path, and a newly created file gets owner-only
  // permissions.
  const int descriptor = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) throw std::runtime_error("Boîte d’envoi illisible : " + file_.string() + " (" + std::strerror(errno) + ")");
  struct stat status {};
  // Anything but a regular file, such as a pipe, is left unwritten and reported as a failure.
  bool written = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  for (std::size_t done = 0; written && done < line.size();) {
    const ssize_t count = ::write(descriptor, line.data() + done, line.size() - done);
    if (count < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure, which ends the loop instead of spinning.
    written = count > 0;
    if (written) done += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  if (!written) throw std::runtime_error("Boîte d’envoi impossible à écrire : " + file_.string());
}

}  // namespace oravel::service
