#pragma once
// Opening a web address in the player's browser (xdg-open here, the shell on Windows). Only http
// and https addresses are opened; anything else is refused without running a program.
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace oravel::platform {

// How long the opener may take to report a failure; one still running after that has handed the
// address to a browser that stays open, which counts as success.
inline constexpr std::chrono::milliseconds urlOpenerGrace{3000};

// True for an absolute http or https address with a host and no blank or control character.
bool webAddress(const std::string& url);

// One address being opened. The window polls it each frame; other callers wait for it.
class UrlOpening {
 public:
  // Never throws: a refused address or an opener that cannot start is a failure at once.
  static UrlOpening start(const std::string& url, std::chrono::milliseconds grace = urlOpenerGrace);

  UrlOpening() = default;
  ~UrlOpening();  // an opener still running is reaped in the background, never left as a zombie
  UrlOpening(UrlOpening&& other) noexcept;
  UrlOpening& operator=(UrlOpening&& other) noexcept;
  UrlOpening(const UrlOpening&) = delete;
  UrlOpening& operator=(const UrlOpening&) = delete;

  // Nothing while undecided; then true when the address was handed over, false on failure.
  std::optional<bool> result();
  // Blocks until the result is known, at most the grace period.
  bool wait();

 private:
  void release();

  Process opener_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<bool> result_ = false;
};

// Opens `url` and waits for the answer; false when the address was refused or could not be opened.
bool openUrl(const std::string& url);

}  // namespace oravel::platform
