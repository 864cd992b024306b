// Web addresses go to the shell (ShellExecuteW with the "open" verb), which hands them to the
// player's browser; only http and https addresses are ever handed over, so that the shell never
// runs a program or opens a file an address names.
#include "platform/url_opener.h"

// windows.h first: shellapi.h relies on its types.
#include <windows.h>
#include <shellapi.h>

#include <exception>

#include "platform/windows_text_win.h"

namespace oravel::platform {

// The shell answers at once whether the address was handed over: nothing is left to wait for.
UrlOpening UrlOpening::start(const std::string& url, std::chrono::milliseconds) {
  UrlOpening opening;
  if (!webAddress(url)) return opening;
  try {
    const std::wstring address = windows::wide(url);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    opening.result_ = result > 32;
  } catch (const std::exception&) {
    opening.result_ = false;
  }
  return opening;
}

std::optional<bool> UrlOpening::result() { return result_; }

bool UrlOpening::wait() { return result_.value_or(false); }

void UrlOpening::release() { opener_ = Process(); }

bool openUrl(const std::string& url) { return UrlOpening::start(url).wait(); }

}  // namespace oravel::platform
