/*
 * Supplies the website address fixed at build time. It cuts an absolute URL down to its host by
 * stripping, in order, the scheme, the path with query or fragment, any user part, then the port.
 */
#include "launcher/window/website.h"

#ifndef ORAVEL_WEBSITE_URL
#define ORAVEL_WEBSITE_URL "https://oravel.games"
#endif

namespace oravel {

std::string websiteUrl() { return ORAVEL_WEBSITE_URL; }

std::string hostName(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  const std::size_t credentials = url.rfind('@');
  if (credentials != std::string_view::npos) url.remove_prefix(credentials + 1);
  // A bracketed IPv6 host keeps its colons, so "[::1]:8443" gives "[::1]"; with no closing bracket
  // the whole rest is kept.
  if (!url.empty() && url.front() == '[')
    url = url.substr(0, url.find(']') == std::string_view::npos ? url.size() : url.find(']') + 1);
  else
    url = url.substr(0, url.find(':'));
  return std::string(url);
}

}  // namespace oravel
