/*
 * Turns raw text into desktop entry values: desktopEntryString escapes a whole value, while
 * desktopExecArgument quotes one argument of an Exec line, to be joined with the others before
 * that line's value is escaped.
 */
#include "launcher/window/desktop_shortcut_entry.h"

namespace qrn {

std::string desktopEntryString(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\': result += "\\\\"; break;
      case '\n': result += "\\n"; break;
      case '\t': result += "\\t"; break;
      case '\r': result += "\\r"; break;
      default: result += c;
    }
  }
  return result;
}

std::string desktopExecArgument(std::string_view argument) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  // Empty arguments are quoted too, so each stays a separate "" argument.
  const bool quoted = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
  std::string result;
  if (quoted) result += '"';
  for (const char c : argument) {
    if (c == '%') {
      result += "%%";
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) result += '\\';
    result += c;
  }
  if (quoted) result += '"';
  return result;
}

}  // namespace qrn
