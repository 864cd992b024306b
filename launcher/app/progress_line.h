#pragma once
// Progress of a long command-line task as one line rewritten in place on standard error, so
// that standard output carries only the JSON document.
#include <cstddef>
#include <iosfwd>
#include <string>

#include "engine/updates/client.h"

namespace oravel {

class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& stream);
  ~ProgressLine();  // ends the line when anything was shown
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws only when the text or the whole percentage changes: a download reports every block.
  void show(const qrn::updates::Progress& progress);
  qrn::updates::ProgressCallback callback() {
    return [this](const qrn::updates::Progress progress) { show(progress); };
  }

 private:
  std::ostream& stream_;
  std::size_t shownLength_ = 0;
  std::string shown_;
};

}  // namespace oravel
