/*
 * Drives a program's window on a virtual X display for tests. It runs xdotool as a child process
 * to find windows by name and to move keyboard focus, and it uses direct Xlib connections to read
 * pixels, list the stacking order and hold a raised window. Each free function opens and closes
 * its own connection, so the calls are independent. CoveringWindow keeps its connection open for
 * its lifetime, because the server destroys a client's windows when that client disconnects.
 */
#include "tests/window/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/program.h"

namespace oravel::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Puts "xdotool" before the arguments and runs it with DISPLAY set to this display, allowing each
// call up to 60 seconds.
ProgramResult xdotool(const VirtualDisplay& display, std::vector<std::string> command) {
  command.insert(command.begin(), "xdotool");
  return runProgram(command, {"DISPLAY=" + display.name()}, std::chrono::seconds(60));
}

// Text up to the first newline; with no newline find gives npos and the whole text is kept, so
// empty output stays empty.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Xlib's default handler ends the program on any error; a window that has just gone away must only
// make the read fail.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// Scales the bits under mask to 0..255. For a 5-bit red mask 0xF800, countr_zero is 11 and top is
// 31, so a field value of 16 gives 16*255/31 = 131 and 31 gives 255. A zero mask returns 0 before
// any shift.
unsigned char channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  const unsigned long top = mask >> std::countr_zero(mask);
  return static_cast<unsigned char>(value * 255 / top);
}
}  // namespace

std::string findVisibleWindow(const VirtualDisplay& display, const std::string& name, platform::Process& owner,
                              std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const ProgramResult found = xdotool(display, {"search", "--onlyvisible", "--name", name});
    // A nonzero exit covers a search that failed mid-walk; success with empty output means nothing
    // matches yet.
    if (found.exitCode == 0 && !firstLine(found.out).empty()) return firstLine(found.out);
    if (owner.poll() || Clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool focusWindow(const VirtualDisplay& display, const std::string& windowId, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    xdotool(display, {"windowfocus", windowId});
    // Focus is confirmed by asking the server; the result of windowfocus itself is not relied on.
    if (firstLine(xdotool(display, {"getwindowfocus"}).out) == windowId) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

WindowPixels readWindowPixels(const VirtualDisplay& display, const std::string& windowId) {
  WindowPixels pixels;
  const std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(display.name().c_str()));
  if (!connection) return pixels;
  // X errors arrive asynchronously; the XSync below makes any error from these requests reach
  // ignoreXError before the previous handler comes back.
  const auto previous = XSetErrorHandler(ignoreXError);
  const Window window = std::stoul(windowId);
  XWindowAttributes attributes{};
  std::unique_ptr<XImage, ImageDestroyer> image;
  // Only a viewable window is read; an unmapped one leaves image null and the result width 0.
  if (XGetWindowAttributes(connection.get(), window, &attributes) && attributes.map_state == IsViewable)
    image.reset(XGetImage(connection.get(), window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
  XSync(connection.get(), False);
  XSetErrorHandler(previous);
  if (!image) return pixels;
  pixels.width = image->width;
  pixels.height = image->height;
  pixels.rgba.reserve(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      pixels.rgba.insert(pixels.rgba.end(), {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                             channel(pixel, image->blue_mask), 255});
    }
  }
  return pixels;
}

std::vector<std::string> stackingOrder(const VirtualDisplay& display) {
  std::vector<std::string> order;
  const std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(display.name().c_str()));
  if (!connection) return order;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(connection.get(), DefaultRootWindow(connection.get()), &root, &parent, &children, &count)) {
    // XQueryTree lists the children bottom-most first, which gives the bottom-to-top order.
    for (unsigned int i = 0; i < count; ++i) order.push_back(std::to_string(children[i]));
    XFree(children);
  }
  return order;
}

CoveringWindow::CoveringWindow(const VirtualDisplay& display) {
  Display* connection = XOpenDisplay(display.name().c_str());
  if (!connection) throw std::runtime_error("cannot open " + display.name());
  connection_ = connection;
  const Window window = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 2600, 1600, 0, 0,
                                            WhitePixel(connection, DefaultScreen(connection)));
  // XMapRaised puts the window at the top of the stack, and XSync waits for the server before the
  // id is handed out.
  XMapRaised(connection, window);
  XSync(connection, False);
  id_ = std::to_string(window);
}

// Closing the connection makes the server destroy the window it created.
CoveringWindow::~CoveringWindow() { XCloseDisplay(static_cast<Display*>(connection_)); }

}  // namespace oravel::testing
