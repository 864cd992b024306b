/*
 * Checks quoteArgument in two ways. First, a table of exact quoted forms is checked for both the
 * narrow and the UTF-16 overload. Second, a list of awkward arguments is quoted, joined and split
 * back with a local copy of the Windows splitting rule, and it must come back unchanged. The
 * splitter follows that rule's handling of backslashes, quotes, blanks and doubled quotes inside
 * quotes.
 */
#include "launcher/game/quote_argument.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qrn::launcher::quoteArgument;

// How the Windows runtime splits a command line (CommandLineToArgvW, after the program name):
// 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n and a literal
// quote, other backslashes are literal; blanks outside quotes separate arguments.
std::vector<std::string> splitWindowsCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  std::string current;
  bool inQuotes = false;
  bool started = false;
  // The index is advanced inside each branch, because a run of backslashes uses up several
  // characters at once.
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t count = 0;
      while (i < line.size() && line[i] == '\\') ++count, ++i;
      if (i < line.size() && line[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        // Backslashes that are not followed by a quote are kept as they are, so "\\server" keeps
        // both of its leading backslashes.
        current.append(count, '\\');
      }
      // A leading run of backslashes starts an argument even when it collapses to no characters
      // before a quote.
      started = true;
    } else if (c == '"') {
      // Inside quotes, two quotes in a row give one literal quote and quoting stays on; the extra
      // ++i skips the second quote.
      if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        inQuotes = !inQuotes;
      }
      // A quote that toggles quoting also starts an argument, so a pair of quotes gives an empty
      // argument rather than nothing.
      started = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      // Only a started argument is pushed, so runs of blanks between arguments add no empty
      // entries.
      if (started) arguments.push_back(current);
      current.clear();
      started = false;
      ++i;
    } else {
      current += c;
      started = true;
      ++i;
    }
  }
  if (started) arguments.push_back(current);
  return arguments;
}

TEST(QuoteArgument, Table) {
  // Each pair is an argument and its exact quoted form. Backslashes are doubled only in a run that
  // ends the argument: "C:\Games\" ends in one backslash, which becomes two so that the closing
  // quote is not escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"with space", R"("with space")"},
      {R"(C:\Games\)", R"("C:\Games\\")"},
      {R"(C:\Program Files\Quarrion\\)", R"("C:\Program Files\Quarrion\\\\")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(\\server\share)", R"("\\server\share")"},
      {"tab\there", "\"tab\there\""},
      {"Données é", "\"Données é\""},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(quoteArgument(argument), expected) << argument;
    // Widening byte by byte keeps the text only when it is ASCII, so the wide comparison skips the
    // one case that contains non-ASCII bytes.
    const std::u16string wide(argument.begin(), argument.end());  // ASCII-only matters for the rule
    if (argument.find('\xC3') == std::string::npos) {
      EXPECT_EQ(quoteArgument(std::u16string_view(wide)), std::u16string(expected.begin(), expected.end())) << argument;
    }
  }
  // The UTF-16 overload is checked on non-ASCII text directly, and its trailing backslash is
  // doubled before the closing quote.
  EXPECT_EQ(quoteArgument(std::u16string_view(u"Données\\")), u"\"Données\\\\\"");
}

TEST(QuoteArgument, WindowsSplittingGivesTheArgumentsBack) {
  const std::vector<std::string> arguments = {
      "", "C:\\Users\\Jo Doe\\AppData\\Roaming\\Kestrelworks\\Quarrion\\", "\\", "\\\\", "\"", "\\\"", "a\"b\\",
      "ends with \\\\\\", "\"\"", "  spaces  "};
  std::string line;
  // The arguments are joined by single blanks. The empty argument and the one padded with blanks
  // survive the split only because every argument is quoted.
  for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + quoteArgument(argument);
  EXPECT_EQ(splitWindowsCommandLine(line), arguments) << line;
}

}  // namespace
