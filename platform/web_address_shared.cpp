// What counts as a web address the opener may hand over, on every system.
#include "platform/url_opener.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace oravel::platform {

bool webAddress(const std::string& url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string::npos) return false;
  std::string scheme = url.substr(0, separator);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = std::string_view(url).substr(separator + 3);
  if (rest.substr(0, rest.find_first_of("/?#")).empty()) return false;
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

}  // namespace oravel::platform
