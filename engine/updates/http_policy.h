#pragma once
// The one policy of every HTTP exchange of the system (update engine, account service), whatever
// the transport under it (platform/http_transport.h): http and https only, redirects never
// followed, TLS peer and host verification always on with the system trust store (plus a private
// authority named by SSL_CERT_FILE), the proxy from the environment. Each caller adds its own
// headers, limits and user agent.
#include <string>

#include "platform/http_transport.h"

namespace qrn::updates {

// A request of `method` to `url` under the policy, sent as `userAgent`.
oravel::platform::HttpRequest policyRequest(std::string method, std::string url, std::string userAgent);

}  // namespace qrn::updates
