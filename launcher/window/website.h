#pragma once
// The studio's website, a deployment setting chosen when the launcher is built.
#include <string>
#include <string_view>

namespace oravel {

std::string websiteUrl();
// The host part of an absolute URL: "https://oravel.games/news" -> "oravel.games".
std::string hostName(std::string_view url);

}  // namespace oravel
