// What an address being opened does the same on every system: its end and its moves. Starting
// the opener and releasing it are each system's own.
#include <utility>

#include "platform/url_opener.h"

namespace oravel::platform {

UrlOpening::~UrlOpening() { release(); }

UrlOpening::UrlOpening(UrlOpening&& other) noexcept
    : opener_(std::move(other.opener_)), deadline_(other.deadline_), result_(other.result_) {
  other.result_ = false;
}

UrlOpening& UrlOpening::operator=(UrlOpening&& other) noexcept {
  if (this != &other) {
    release();
    opener_ = std::move(other.opener_);
    deadline_ = other.deadline_;
    result_ = other.result_;
    other.result_ = false;
  }
  return *this;
}

}  // namespace oravel::platform
