#include "launcher/app/progress_line.h"

#include <ostream>
#include <string>

namespace oravel {

namespace {

// Counts past the total read as complete.
std::uint64_t clampedDone(const qrn::updates::Progress& progress) {
  return progress.done < progress.total ? progress.done : progress.total;
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& stream, bool terminal) : stream_(stream), terminal_(terminal) {}

ProgressLine::~ProgressLine() {
  if (terminal_ && anyShown_) stream_ << '\n' << std::flush;
}

void ProgressLine::show(const qrn::updates::Progress& progress) {
  std::string line = progress.text;
  if (progress.total > 0) {
    const auto percent = static_cast<unsigned>(static_cast<long double>(clampedDone(progress)) * 100 / progress.total);
    line += " … " + std::to_string(percent) + " %";
  }
  if (terminal_)
    rewrite(std::move(line));
  else
    append(progress, line);
  anyShown_ = true;
}

void ProgressLine::rewrite(std::string line) {
  if (anyShown_ && line == shown_) return;
  shown_ = line;
  // Blanks over what remains of a longer previous line.
  const std::size_t length = line.size();
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  stream_ << '\r' << line << std::flush;
  shownLength_ = length;
}

void ProgressLine::append(const qrn::updates::Progress& progress, const std::string& line) {
  const int tenth =
      progress.total > 0 ? static_cast<int>(static_cast<long double>(clampedDone(progress)) * 10 / progress.total) : -1;
  if (anyShown_ && progress.text == shownText_ && tenth <= shownTenth_) return;
  shownText_ = progress.text;
  shownTenth_ = tenth;
  stream_ << line << '\n' << std::flush;
}

}  // namespace oravel
