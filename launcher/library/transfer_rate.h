#pragma once
// Speed and time remaining of a transfer, smoothed over the last few seconds, and the French
// texts that show them and byte sizes.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace oravel {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;
  // Samples older than this are forgotten: the speed is the average over this span.
  static constexpr std::chrono::seconds window{5};
  // A speed is told only once the samples span this much.
  static constexpr std::chrono::milliseconds shortest{1000};

  // Records that `done` bytes of `total` were reached at `now`. A count going back (another
  // transfer, a restart) starts over.
  void add(std::uint64_t done, std::uint64_t total, Clock::time_point now);
  void reset() { samples_.clear(); }

  // Bytes per second over the window; 0 while unknown.
  double bytesPerSecond() const;
  // Whole seconds until the total at that speed; nothing while unknown.
  std::optional<std::uint64_t> secondsLeft() const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t done;
  };
  std::deque<Sample> samples_;
  std::uint64_t total_ = 0;
};

// "512 Kio", "1.1 Mio", "2.35 Gio" (a dot whatever the locale).
std::string byteSizeText(std::uint64_t bytes);
// "1.1 Mio/s", "300 Kio/s".
std::string speedText(double bytesPerSecond);
// "12 s restantes", "3 min 05 s restantes", "1 h 02 min restantes".
std::string timeLeftText(std::uint64_t seconds);
// Speed and time left joined by " · ", or "" while the speed is unknown.
std::string rateText(double bytesPerSecond, std::optional<std::uint64_t> secondsLeft);
inline std::string rateText(const TransferRate& rate) { return rateText(rate.bytesPerSecond(), rate.secondsLeft()); }

}  // namespace oravel
