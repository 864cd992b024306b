/*
 * Picks the per-client address: the TCP peer, or the last X-Forwarded-For hop when the peer is the
 * configured front.
 */
#include "service/server/core/client_address.h"

#include <arpa/inet.h>

namespace oravel::service {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool isIpAddress(std::string_view text) {
  // 45 characters is the longest IPv6 text form. The copy gives inet_pton its terminating NUL, and
  // 16 bytes hold either family's result.
  if (text.empty() || text.size() > 45) return false;
  const std::string copy(text);
  unsigned char parsed[16];
  return ::inet_pton(AF_INET, copy.c_str(), parsed) == 1 || ::inet_pton(AF_INET6, copy.c_str(), parsed) == 1;
}

std::string clientAddress(const std::string& peer, const std::vector<std::string>& forwarded,
                          const std::string& trustedProxy) {
  if (trustedProxy.empty() || peer != trustedProxy || forwarded.empty()) return peer;
  std::string_view line = forwarded.back();
  const auto comma = line.rfind(',');
  // Only the text after the last comma of the last line counts, trimmed of spaces and tabs; an
  // empty or non-address hop falls back to the peer.
  const std::string_view hop = trimmed(comma == std::string_view::npos ? line : line.substr(comma + 1));
  return isIpAddress(hop) ? std::string(hop) : peer;
}

}  // namespace oravel::service
