/*
 * Wraps one argument in double quotes, escaping by the backslash rules of Windows command-line
 * parsing, for 8- and 16-bit text.
 */
#include "launcher/game/quote_argument.h"

namespace qrn::launcher {
namespace {

template <typename Text>
Text quoted(std::basic_string_view<typename Text::value_type> argument) {
  using Char = typename Text::value_type;
  Text result(1, Char('"'));
  std::size_t backslashes = 0;
  for (const Char c : argument) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled plus one, so a\"b becomes "a\\\"b". Trailing ones are
    // doubled, so the closing quote stays unescaped.
    result.append(c == Char('"') ? 2 * backslashes + 1 : backslashes, Char('\\'));
    result.push_back(c);
    backslashes = 0;
  }
  result.append(2 * backslashes, Char('\\'));
  result.push_back(Char('"'));
  return result;
}

}  // namespace

std::u16string quoteArgument(std::u16string_view argument) { return quoted<std::u16string>(argument); }

std::string quoteArgument(std::string_view argument) { return quoted<std::string>(argument); }

}  // namespace qrn::launcher
