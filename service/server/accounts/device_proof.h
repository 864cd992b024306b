#pragma once
// Checks the "X-Quarrion-Proof" header of a device-bound request: the signature under the
// device's key over the request as received, a timestamp within the window, a nonce never seen
// within it, the hash of the body bytes received and of the bearer token sent.
#include <cstdint>
#include <optional>
#include <string>

#include "service/server/accounts/account_store.h"

namespace oravel::service {

inline constexpr std::int64_t proofWindow = 300;  // seconds either side of the service's clock

struct ProofRequest {
  std::string header;     // the header's value, "v2.…"
  std::string method;
  std::string path;       // below the service base, without the query
  std::string body;       // the bytes received
  std::string token;      // the bearer token received, empty when none
};

// Nothing when the proof holds; else the reason, for the error answer. The nonce is recorded
// only for a proof whose signature holds.
std::optional<std::string> proofFailure(const ProofRequest& request, const std::string& publicKey, std::int64_t now,
                                        AccountStore& store);

}  // namespace oravel::service
