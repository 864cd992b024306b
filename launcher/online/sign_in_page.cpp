/*
 * Checks the "verificationUri" of a device_begin answer before a browser is sent to it, and
 * optionally marks it as a registration page. The value must be a JSON string of at most
 * longestAddress bytes made only of URL characters and complete percent escapes. Its origin must
 * be either lowercase https with a real host, or, when local use is allowed, exactly the loopback
 * origin taken from the account service's base URL. Registration inserts "mode=register" as a
 * query parameter ahead of any fragment. Any failed check gives std::nullopt.
 */
#include "launcher/online/sign_in_page.h"

#include <cctype>
#include <regex>
#include <string_view>

namespace qrn::online {
namespace {

constexpr std::size_t longestAddress = 2048;

// Letters, digits, the unreserved and reserved characters of a URL, and complete %XX escapes.
bool urlCharacters(std::string_view text) {
  static constexpr std::string_view marks = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || marks.find(static_cast<char>(c)) != std::string_view::npos) continue;
    // A "%" passes only with two hex digits after it, and the index then skips them. The bound i +
    // 2 < size makes sure both digits exist, so "device%4" at the end and "device%G1" are both
    // refused.
    if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The part of `address` after "scheme://" up to the path, query or fragment.
std::string_view authority(std::string_view address) {
  const auto start = address.find("://");
  if (start == std::string_view::npos) return {};
  const auto rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// "http://127.0.0.1:<port>" when the account service runs on loopback, else empty.
std::string loopbackOrigin(const std::string& accountBaseUrl) {
  static const std::regex local(R"((http://127\.0\.0\.1:[0-9]{1,5})/.*)");
  std::smatch match;
  if (!std::regex_match(accountBaseUrl, match, local)) return {};
  return match[1].str();
}

bool allowedOrigin(const std::string& address, const std::string& accountBaseUrl, bool allowLocal) {
  if (address.starts_with("https://")) {
    const auto host = authority(address);
    // A user part ("https://trusted@elsewhere") would only disguise the host.
    return !host.empty() && host.front() != ':' && host.find('@') == std::string_view::npos;
  }
  if (!allowLocal) return false;
  const std::string origin = loopbackOrigin(accountBaseUrl);
  return !origin.empty() && address.starts_with(origin) && authority(address) == authority(origin);
}

}  // namespace

std::optional<std::string> signInPageAddress(const nlohmann::json& deviceBeginAnswer, bool createAccount,
                                             const std::string& accountBaseUrl, bool allowLocal) {
  if (!deviceBeginAnswer.is_object()) return std::nullopt;
  const auto found = deviceBeginAnswer.find("verificationUri");
  if (found == deviceBeginAnswer.end() || !found->is_string()) return std::nullopt;
  std::string address = found->get<std::string>();
  // The length is checked before the character scan, so an overlong value is refused without
  // scanning it.
  if (address.size() > longestAddress || !urlCharacters(address)) return std::nullopt;
  if (!allowedOrigin(address, accountBaseUrl, allowLocal)) return std::nullopt;
  if (createAccount) {
    const auto fragment = std::min(address.find('#'), address.size());
    const bool hasQuery = address.find('?') < fragment;
    address.insert(fragment, hasQuery ? "&mode=register" : "?mode=register");
  }
  return address;
}

}  // namespace qrn::online
