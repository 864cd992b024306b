#pragma once
// Writing values of a freedesktop desktop entry (the ".desktop" launcher file).
#include <string>
#include <string_view>

namespace qrn {

// A value of type string: backslash, line feed, tab and carriage return as their escapes.
std::string desktopEntryString(std::string_view value);

// One argument of an "Exec" value, before the value itself is escaped as a string: between
// double quotes (with '"', '`', '$' and '\' escaped by a backslash) when it is empty or holds a
// reserved character, bare otherwise; '%' doubled either way so it is never read as a field code.
std::string desktopExecArgument(std::string_view argument);

}  // namespace qrn
