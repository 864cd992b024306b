#pragma once
// Finding and focusing a program's window on a private display (through xdotool), and reading
// what the window shows (through Xlib).
#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/window/virtual_display.h"

namespace oravel::testing {

// The id of the first visible window whose name matches `name`, or "" once `owner` has ended or
// `limit` has passed. A search walks every window on the display, and one the toolkit destroys
// meanwhile makes it fail with BadWindow: the search is tried again until it succeeds.
std::string findVisibleWindow(const VirtualDisplay& display, const std::string& name, platform::Process& owner,
                              std::chrono::seconds limit = std::chrono::seconds(60));

// Gives `windowId` the keyboard focus (without a window manager nothing else does) and waits until
// the server reports it; false when it never does within `limit`.
bool focusWindow(const VirtualDisplay& display, const std::string& windowId,
                 std::chrono::seconds limit = std::chrono::seconds(60));

// The pixels the server holds for `windowId`, RGBA row by row; width 0 when the window is gone or
// cannot be read.
struct WindowPixels {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
};
WindowPixels readWindowPixels(const VirtualDisplay& display, const std::string& windowId);

// The top-level windows of the display from the bottom of the stack to its top, as decimal ids.
std::vector<std::string> stackingOrder(const VirtualDisplay& display);

// A plain window of the test's own, mapped above every other for as long as the object lives.
class CoveringWindow {
 public:
  explicit CoveringWindow(const VirtualDisplay& display);  // throws std::runtime_error
  ~CoveringWindow();
  CoveringWindow(const CoveringWindow&) = delete;
  CoveringWindow& operator=(const CoveringWindow&) = delete;
  const std::string& id() const { return id_; }

 private:
  void* connection_ = nullptr;  // the Xlib display, kept out of this header
  std::string id_;
};

}  // namespace oravel::testing
