/*
 * Plays the source side of an XDND drag for tests over a fresh Xlib connection. dropFile creates a
 * hidden 1x1 source window, claims XdndSelection for it, and sends XdndEnter and one XdndPosition.
 * It then reads events until a deadline: an accepting XdndStatus triggers XdndDrop, each
 * SelectionRequest gets the file's URI, and XdndFinished ends with success. sendClientMessage
 * builds each protocol message, and fileUri produces the data that is served.
 */
#include "tests/window/xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cctype>
#include <memory>
#include <thread>

namespace oravel::testing {

namespace {

using Clock = std::chrono::steady_clock;
// Sent in the top byte of XdndEnter's second field.
constexpr long xdndVersion = 5;

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

void sendClientMessage(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  // With NoEventMask the event goes to the client that created target.
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// "file://" and the path with every byte outside the unreserved set and "/" percent-encoded.
std::string fileUri(const std::filesystem::path& file) {
  static const char digits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : file.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += digits[c >> 4];
      uri += digits[c & 15];
    }
  }
  // Each entry of a text/uri-list ends in CRLF.
  return uri + "\r\n";
}

}  // namespace

bool dropFile(const std::string& displayName, const std::string& windowId, int x, int y,
              const std::filesystem::path& file, std::chrono::seconds limit) {
  std::unique_ptr<Display, DisplayCloser> owned(XOpenDisplay(displayName.c_str()));
  if (!owned) return false;
  Display* display = owned.get();
  const Window target = std::stoul(windowId);
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
             drop = atom("XdndDrop"), finished = atom("XdndFinished"), leave = atom("XdndLeave"),
             selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
  // Owning XdndSelection makes the target's request for the data arrive here as a
  // SelectionRequest.
  XSetSelectionOwner(display, selection, source, CurrentTime);

  Window child = 0;
  int rootX = 0, rootY = 0;
  // XdndPosition carries root coordinates, so the point is translated from the target's own
  // coordinates.
  XTranslateCoordinates(display, target, root, x, y, &rootX, &rootY, &child);
  sendClientMessage(display, target, enter, static_cast<long>(source), xdndVersion << 24,
                    static_cast<long>(uriList), None, None);
  // Root x goes in the high 16 bits and y in the low 16: (100, 50) packs to 0x00640032.
  sendClientMessage(display, target, position, static_cast<long>(source), 0, (rootX << 16) | (rootY & 0xFFFF),
                    CurrentTime, static_cast<long>(copy));

  const std::string data = fileUri(file);
  const auto deadline = Clock::now() + limit;
  bool dropped = false;
  while (Clock::now() < deadline) {
    // Polling XPending instead of blocking in XNextEvent lets the loop check the deadline every 20
    // ms.
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    // Bit 0 of the status's second field says whether the target accepts; !dropped ignores
    // statuses that follow the drop, so XdndDrop goes out once.
    if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
      if ((event.xclient.data.l[1] & 1) == 0) {
        sendClientMessage(display, target, leave, static_cast<long>(source), 0, 0, 0, 0);
        return false;  // the window does not take this drop
      }
      sendClientMessage(display, target, drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent answer{};
      answer.xselection.type = SelectionNotify;
      answer.xselection.display = display;
      answer.xselection.requestor = request.requestor;
      answer.xselection.selection = request.selection;
      answer.xselection.target = request.target;
      answer.xselection.time = request.time;
      // A property of None tells the requestor the conversion was refused, which is the answer for
      // any other selection or target.
      answer.xselection.property = None;
      if (request.selection == selection && request.target == uriList) {
        XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        answer.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &answer);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
      // XdndFinished means the target has taken the data, so the source window can go.
      XDestroyWindow(display, source);
      return true;
    }
  }
  XDestroyWindow(display, source);
  return false;
}

}  // namespace oravel::testing
