#pragma once
// The one libcurl policy of every HTTP transport of the system (update engine, account service):
// http and https only, redirects never followed, TLS peer and host verification always on with
// the system trust store (plus a private authority named by SSL_CERT_FILE), the proxy from the
// environment. Each transport keeps its own handles, time-outs and user agent.
#include <curl/curl.h>

namespace qrn::updates {

// libcurl's process-wide initialisation, done once; false when it failed.
bool httpReady();

// Applies the policy to a fresh easy handle; false when libcurl refuses one of the options.
bool applyHttpPolicy(CURL* easy);

}  // namespace qrn::updates
