#include "tests/window/x_window.h"

#include <thread>

#include "tests/support/program.h"

namespace oravel::testing {

namespace {
using Clock = std::chrono::steady_clock;

ProgramResult xdotool(const VirtualDisplay& display, std::vector<std::string> command) {
  command.insert(command.begin(), "xdotool");
  return runProgram(command, {"DISPLAY=" + display.name()}, std::chrono::seconds(60));
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

std::string findVisibleWindow(const VirtualDisplay& display, const std::string& name, platform::Process& owner,
                              std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const ProgramResult found = xdotool(display, {"search", "--onlyvisible", "--name", name});
    if (found.exitCode == 0 && !firstLine(found.out).empty()) return firstLine(found.out);
    if (owner.poll() || Clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool focusWindow(const VirtualDisplay& display, const std::string& windowId, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    xdotool(display, {"windowfocus", windowId});
    if (firstLine(xdotool(display, {"getwindowfocus"}).out) == windowId) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace oravel::testing
