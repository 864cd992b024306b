#include "launcher/window/browser_link.h"

namespace oravel {

void openInBrowser(WindowState& state, const std::string& url, std::uint64_t game) {
  state.browser = platform::UrlOpening::start(url);
  state.browserGame = game;
  watchBrowser(state);  // a refused address fails at once
}

void watchBrowser(WindowState& state) {
  if (!state.browser) return;
  const std::optional<bool> opened = state.browser->result();
  if (!opened) return;
  if (!*opened) state.notices[state.browserGame] = browserFailure;
  state.browser.reset();
}

}  // namespace oravel
