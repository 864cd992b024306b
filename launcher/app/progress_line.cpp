/*
 * Formats each progress report into a line and writes it to a stream, either rewriting one
 * terminal line in place or appending plain lines, and skips reports that would repeat what was
 * shown. show builds the text, the whole percentage and any rate, then hands the line to rewrite
 * or append. Each of those keeps its own record of what it last wrote. anyShown_ lets the first
 * report through and tells the destructor whether a terminal line needs ending.
 */
#include "launcher/app/progress_line.h"

#include <ostream>
#include <string>
#include <utility>

namespace oravel {

namespace {

// Counts past the total read as complete.
std::uint64_t clampedDone(const qrn::updates::Progress& progress) {
  return progress.done < progress.total ? progress.done : progress.total;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& stream, bool terminal, std::function<Clock::time_point()> now)
    : stream_(stream), terminal_(terminal), now_(std::move(now)) {}

ProgressLine::~ProgressLine() {
  if (terminal_ && anyShown_) stream_ << '\n' << std::flush;
}

void ProgressLine::show(const qrn::updates::Progress& progress) {
  std::string line = progress.text;
  std::string rate;
  if (progress.total > 0) {
    // The percentage is floored from the clamped count in long double: 425 of 1000 gives 42, and
    // 300 of 200 gives 100.
    const auto percent = static_cast<unsigned>(static_cast<long double>(clampedDone(progress)) * 100 / progress.total);
    line += " … " + std::to_string(percent) + " %";
    rate_.add(progress.done, progress.total, now_());
    rate = rateText(rate_);
  }
  const std::string step = line;
  if (!rate.empty()) line += " · " + rate;
  if (terminal_)
    rewrite(std::move(line), step);
  else
    append(progress, line);
  anyShown_ = true;
}

void ProgressLine::rewrite(std::string line, const std::string& step) {
  if (anyShown_ && line == shown_) return;
  const Clock::time_point now = now_();
  // Same text and percentage means only the rate moved. That redraw waits until a second has
  // passed since the last draw.
  if (anyShown_ && step == shownStep_ && now - drawnAt_ < std::chrono::seconds(1)) return;
  shown_ = line;
  shownStep_ = step;
  drawnAt_ = now;
  // Blanks over what remains of a longer previous line.
  const std::size_t length = line.size();
  // After "Téléchargement … 42 %", the shorter "Vérification" gets trailing spaces, so no old
  // characters stay visible.
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  stream_ << '\r' << line << std::flush;
  shownLength_ = length;
}

void ProgressLine::append(const qrn::updates::Progress& progress, const std::string& line) {
  // The tenth runs from 0 to 10 on the clamped count, or is -1 without a total; 250 of 1000 gives
  // 2. A report prints on new text or a higher tenth, so a repeated no-total text never prints
  // twice.
  const int tenth =
      progress.total > 0 ? static_cast<int>(static_cast<long double>(clampedDone(progress)) * 10 / progress.total) : -1;
  if (anyShown_ && progress.text == shownText_ && tenth <= shownTenth_) return;
  shownText_ = progress.text;
  shownTenth_ = tenth;
  stream_ << line << '\n' << std::flush;
}

}  // namespace oravel
