#include "engine/updates/http_policy.h"

#include <cstdlib>

#include "platform/utf8_path.h"

namespace qrn::updates {

oravel::platform::HttpRequest policyRequest(std::string method, std::string url, std::string userAgent) {
  oravel::platform::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.userAgent = std::move(userAgent);
  request.followRedirects = false;
  // A private certificate authority (tests, studio setups) is added through the usual OpenSSL
  // variable; verification itself is never relaxed.
  const char* authority = std::getenv("SSL_CERT_FILE");
  if (authority != nullptr && *authority != '\0') {
    try {
      request.extraAuthorities = oravel::fromUtf8(authority);
    } catch (const std::exception&) {
      request.extraAuthorities = authority;  // not UTF-8: handed on as the bytes it is
    }
  }
  return request;
}

}  // namespace qrn::updates
