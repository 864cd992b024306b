#pragma once
// Quoting of one argument for a Windows command line: the argument is always put between double
// quotes, and backslashes are doubled only where CommandLineToArgvW would otherwise read them as
// escaping a quote. Kept for the Windows command line; processes here get argument vectors.
#include <string>
#include <string_view>

namespace qrn::launcher {

std::u16string quoteArgument(std::u16string_view argument);
// The same rule on UTF-8 text (the rule only concerns the ASCII characters '\\' and '"').
std::string quoteArgument(std::string_view argument);

}  // namespace qrn::launcher
