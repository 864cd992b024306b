#pragma once
// A modal error message for a program that has no window of its own.
#include <string>

namespace oravel::platform {

// Shows an error message box (title, text); silently does nothing where no display is available.
void showErrorBox(const std::string& title, const std::string& text);

}  // namespace oravel::platform
