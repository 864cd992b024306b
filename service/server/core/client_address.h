#pragma once
// The address a request comes from, as the per-client limits count it. Behind a front (nginx)
// every TCP peer is the front itself: only when the service is told the front's address does it
// take the client from X-Forwarded-For, and then only the last hop, the one that front added (any
// earlier ones were written by the client and prove nothing).
#include <string>
#include <string_view>
#include <vector>

namespace oravel::service {

// An IPv4 or IPv6 address in its text form.
bool isIpAddress(std::string_view text);

// `peer` is the TCP peer; `forwarded` the X-Forwarded-For header lines in order; `trustedProxy`
// the front's address (empty: none is trusted). A hop that is not an address leaves the peer.
std::string clientAddress(const std::string& peer, const std::vector<std::string>& forwarded,
                          const std::string& trustedProxy);

}  // namespace oravel::service
