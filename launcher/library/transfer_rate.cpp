/*
 * Keeps a sliding window of (time, bytes done) samples for one transfer and derives an average
 * speed and a remaining-time estimate from its oldest and newest samples. Only add changes the
 * samples; bytesPerSecond and secondsLeft read whatever it last kept. The free functions format
 * sizes, speeds and durations as French texts with binary units.
 */
#include "launcher/library/transfer_rate.h"

#include <charconv>
#include <cmath>

namespace oravel {

namespace {

// to_chars writes a dot as the decimal separator whatever the locale.
std::string fixed(double value, int decimals) {
  char text[48];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, end.ptr);
}

// Pads to two digits: 5 gives "05" and 12 stays "12".
std::string twoDigits(std::uint64_t value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// Example: with samples at 1 s and 11 s, adding one at 16 s drops the 1 s sample, because the 11 s
// one already sits at the window's start.
void TransferRate::add(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
  // A drop in bytes, a new total or time running backwards means the old samples cannot be
  // compared with the new one.
  if (!samples_.empty() && (done < samples_.back().done || total != total_ || now < samples_.back().at)) {
    samples_.clear();
  }
  total_ = total;
  samples_.push_back({now, done});
  // Keep one sample at or before the window's start, so the span covers the whole window.
  while (samples_.size() > 2 && samples_[1].at <= now - window) samples_.pop_front();
}

// The oldest sample may predate the window, so the span can exceed five seconds.
double TransferRate::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const auto span = samples_.back().at - samples_.front().at;
  // For example, samples at 0 and 900 ms give 0.
  if (span < shortest) return 0;
  const double seconds = std::chrono::duration<double>(span).count();
  // This never goes negative, because add clears the samples whenever the count drops.
  return static_cast<double>(samples_.back().done - samples_.front().done) / seconds;
}

std::optional<std::uint64_t> TransferRate::secondsLeft() const {
  const double speed = bytesPerSecond();
  if (speed <= 0 || samples_.empty()) return std::nullopt;
  const std::uint64_t done = samples_.back().done;
  // A count past the total gives zero left instead of wrapping around.
  const std::uint64_t left = done < total_ ? total_ - done : 0;
  // Rounds up: 800 bytes left at 200 B/s gives 4.
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(left) / speed));
}

std::string byteSizeText(std::uint64_t bytes) {
  constexpr double kibi = 1024.0, mebi = kibi * 1024.0, gibi = mebi * 1024.0;
  const auto value = static_cast<double>(bytes);
  if (value >= gibi) return fixed(value / gibi, 2) + " Gio";
  if (value >= mebi) return fixed(value / mebi, 1) + " Mio";
  // Below one mebi it rounds up to whole Kio, so 1 byte shows "1 Kio" and 1536 bytes shows "2
  // Kio".
  return fixed(std::ceil(value / kibi), 0) + " Kio";
}

std::string speedText(double bytesPerSecond) {
  constexpr double kibi = 1024.0, mebi = kibi * 1024.0;
  if (bytesPerSecond >= mebi) return fixed(bytesPerSecond / mebi, 1) + " Mio/s";
  // There is no Gio step, so speeds stay in Mio/s, and 100 B/s rounds to "0 Kio/s".
  return fixed(std::round(bytesPerSecond / kibi), 0) + " Kio/s";
}

std::string timeLeftText(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s restantes";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + twoDigits(seconds % 60) + " s restantes";
  // Hours drop the seconds: 3725 s is 1 h and 125 s, which shows as "1 h 02 min".
  return std::to_string(seconds / 3600) + " h " + twoDigits(seconds % 3600 / 60) + " min restantes";
}

std::string rateText(double bytesPerSecond, std::optional<std::uint64_t> secondsLeft) {
  if (bytesPerSecond <= 0) return "";
  std::string text = speedText(bytesPerSecond);
  if (secondsLeft) text += " · " + timeLeftText(*secondsLeft);
  return text;
}

}  // namespace oravel
