#include "launcher/app/progress_line.h"

#include <ostream>
#include <string>

namespace oravel {

ProgressLine::ProgressLine(std::ostream& stream) : stream_(stream) {}

ProgressLine::~ProgressLine() {
  if (shownLength_ > 0) stream_ << '\n' << std::flush;
}

void ProgressLine::show(const qrn::updates::Progress& progress) {
  std::string line = progress.text;
  if (progress.total > 0) {
    const std::uint64_t done = progress.done < progress.total ? progress.done : progress.total;
    const auto percent = static_cast<unsigned>(static_cast<long double>(done) * 100 / progress.total);
    line += " … " + std::to_string(percent) + " %";
  }
  if (shownLength_ > 0 && line == shown_) return;
  shown_ = line;
  // Blanks over what remains of a longer previous line.
  const std::size_t length = line.size();
  if (length < shownLength_) line.append(shownLength_ - length, ' ');
  stream_ << '\r' << line << std::flush;
  shownLength_ = length > 0 ? length : 1;
}

}  // namespace oravel
