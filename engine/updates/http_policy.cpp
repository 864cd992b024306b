#include "engine/updates/http_policy.h"

#include <cstdlib>
#include <mutex>

namespace qrn::updates {

bool httpReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

bool applyHttpPolicy(CURL* easy) {
  bool ok = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // A private certificate authority (tests, studio setups) is added through the usual OpenSSL
  // variable; verification itself is never relaxed. The proxy comes from the environment
  // (libcurl's default).
  const char* authority = std::getenv("SSL_CERT_FILE");
  if (authority && *authority) ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, authority) == CURLE_OK;
  return ok;
}

}  // namespace qrn::updates
