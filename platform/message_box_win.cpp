#include "platform/message_box.h"

#include "platform/windows_text_win.h"

namespace oravel::platform {

void showErrorBox(const std::string& title, const std::string& text) {
  try {
    const std::wstring wideTitle = windows::wide(title), wideText = windows::wide(text);
    ::MessageBoxW(nullptr, wideText.c_str(), wideTitle.c_str(), MB_OK | MB_ICONERROR);
  } catch (const std::exception&) {
    // Text that is not UTF-8 cannot be shown; the caller has written it to standard error.
  }
}

}  // namespace oravel::platform
