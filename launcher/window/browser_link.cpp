/*
 * Starts a platform URL opener and remembers which message line should report a failure. It then
 * polls the opener once at the start and then once per frame, dropping the opener as soon as it
 * gives a result.
 */
#include "launcher/window/browser_link.h"

namespace oravel {

void openInBrowser(WindowState& state, const std::string& url, std::string& failureLine) {
  state.browser = platform::UrlOpening::start(url);
  state.browserFailureLine = &failureLine;
  watchBrowser(state);  // a refused address fails at once
}

void watchBrowser(WindowState& state) {
  if (!state.browser) return;
  const std::optional<bool> opened = state.browser->result();
  if (!opened) return;
  if (!*opened && state.browserFailureLine) *state.browserFailureLine = browserFailure;
  state.browser.reset();
}

}  // namespace oravel
