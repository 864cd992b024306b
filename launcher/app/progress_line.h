#pragma once
// Progress of a long command-line task on standard error, so that standard output carries only the
// JSON document. On a terminal it is one line rewritten in place; anywhere else (a log file, a
// pipe) it is a plain line at each new step (file) and at each tenth of the total. Once a few
// seconds of a transfer were seen, the line also tells its speed and the time it still needs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "engine/updates/client.h"
#include "launcher/library/transfer_rate.h"

namespace oravel {

class ProgressLine {
 public:
  using Clock = TransferRate::Clock;
  // `now` tells the time of each report (tests give their own).
  ProgressLine(std::ostream& stream, bool terminal, std::function<Clock::time_point()> now = Clock::now);
  ~ProgressLine();  // ends the line when anything was shown on a terminal
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // On a terminal, redraws when the text or the whole percentage changes, and for a new speed or
  // time at most once a second: a download reports every block.
  void show(const qrn::updates::Progress& progress);
  qrn::updates::ProgressCallback callback() {
    return [this](const qrn::updates::Progress progress) { show(progress); };
  }

 private:
  void rewrite(std::string line, const std::string& step);
  void append(const qrn::updates::Progress& progress, const std::string& line);

  std::ostream& stream_;
  const bool terminal_;
  std::function<Clock::time_point()> now_;
  TransferRate rate_;
  Clock::time_point drawnAt_;
  std::string shownStep_;  // the text and percentage of the line on a terminal
  bool anyShown_ = false;
  std::size_t shownLength_ = 0;
  std::string shown_;
  std::string shownText_;
  int shownTenth_ = -1;
};

}  // namespace oravel
