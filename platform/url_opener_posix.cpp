// Web addresses go to xdg-open, started with an argument vector (no shell) and with its standard
// streams on /dev/null, so that nothing the address holds is ever interpreted here and the
// browser's chatter never reaches our output.
#include "platform/url_opener.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

namespace oravel::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool succeeded(const ProcessExit& end) { return end.code == 0 && end.signal == 0; }

}  // namespace

UrlOpening UrlOpening::start(const std::string& url, std::chrono::milliseconds grace) {
  UrlOpening opening;
  if (!webAddress(url)) return opening;
  const std::filesystem::path program = findProgram("xdg-open");
  if (program.empty()) return opening;
  try {
    ProcessStart request;
    request.executable = program;
    request.arguments = {"xdg-open", url};
    request.inheritStandardHandles = false;
    opening.opener_ = Process::start(request);
  } catch (const std::exception&) {
    return opening;
  }
  opening.deadline_ = Clock::now() + grace;
  opening.result_.reset();
  return opening;
}

std::optional<bool> UrlOpening::result() {
  if (result_) return result_;
  try {
    if (const std::optional<ProcessExit> end = opener_.poll())
      result_ = succeeded(*end);
    else if (Clock::now() >= deadline_)
      result_ = true;
  } catch (const std::exception&) {
    result_ = false;
  }
  return result_;
}

bool UrlOpening::wait() {
  if (!result_) {
    const auto left = std::max(Clock::duration::zero(), deadline_ - Clock::now());
    try {
      const std::optional<ProcessExit> end =
          opener_.wait(std::chrono::ceil<std::chrono::milliseconds>(left));
      result_ = end ? succeeded(*end) : true;
    } catch (const std::exception&) {
      result_ = false;
    }
  }
  return *result_;
}

// An opener that outlives its grace period (a browser started in the foreground) is waited for
// by a thread of its own, so that its end leaves no zombie behind.
void UrlOpening::release() {
  if (opener_.running()) {
    try {
      std::thread([pid = opener_.id()] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::exception&) {
    }
  }
  opener_ = Process();
}

bool openUrl(const std::string& url) { return UrlOpening::start(url).wait(); }

}  // namespace oravel::platform
