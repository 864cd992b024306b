#pragma once
// Progress of a long command-line task on standard error, so that standard output carries only the
// JSON document. On a terminal it is one line rewritten in place; anywhere else (a log file, a
// pipe) it is a plain line at each new step (file) and at each tenth of the total.
#include <cstddef>
#include <iosfwd>
#include <string>

#include "engine/updates/client.h"

namespace oravel {

class ProgressLine {
 public:
  ProgressLine(std::ostream& stream, bool terminal);
  ~ProgressLine();  // ends the line when anything was shown on a terminal
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // On a terminal, redraws only when the text or the whole percentage changes: a download
  // reports every block.
  void show(const qrn::updates::Progress& progress);
  qrn::updates::ProgressCallback callback() {
    return [this](const qrn::updates::Progress progress) { show(progress); };
  }

 private:
  void rewrite(std::string line);
  void append(const qrn::updates::Progress& progress, const std::string& line);

  std::ostream& stream_;
  const bool terminal_;
  bool anyShown_ = false;
  std::size_t shownLength_ = 0;
  std::string shown_;
  std::string shownText_;
  int shownTenth_ = -1;
};

}  // namespace oravel
