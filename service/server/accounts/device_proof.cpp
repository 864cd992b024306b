/*
 * Validates one device proof with the cheapest checks first: header shape, then timestamp, then
 * body hash, then the signature. The nonce comes last, so a forged or stale header never uses one
 * up.
 */
#include "service/server/accounts/device_proof.h"

#include <charconv>
#include <regex>

#include "service/server/accounts/account_crypto.h"

namespace oravel::service {

std::optional<std::string> proofFailure(const ProofRequest& request, const std::string& publicKey, std::int64_t now,
                                        AccountStore& store) {
  // Four dot-separated fields: signed seconds of up to 19 digits, a 32-character URL-safe nonce, a
  // 64-digit lower-case hex body hash and an 86-character URL-safe signature.
  static const std::regex shape(R"(v2\.(-?[0-9]{1,19})\.([A-Za-z0-9_-]{32})\.([0-9a-f]{64})\.([A-Za-z0-9_-]{86}))");
  std::smatch match;
  if (!std::regex_match(request.header, match, shape)) return "preuve d’appareil absente ou mal formée";
  const std::string timestamp = match[1];
  const std::string nonce = match[2];
  const std::string bodyHash = match[3];
  std::int64_t seconds = 0;
  // Nineteen digits can exceed the 64-bit range; from_chars then reports an error instead of
  // wrapping.
  const auto [end, code] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), seconds);
  if (code != std::errc() || end != timestamp.data() + timestamp.size()) return "horodatage de preuve invalide";
  // With now at 1000, timestamps from 700 through 1300 pass.
  if (seconds < now - proofWindow || seconds > now + proofWindow) return "preuve d’appareil périmée";
  if (bodyHash != sha256Hex(request.body)) return "preuve d’appareil d’un autre contenu";
  const auto point = decodeUrlSafe64(publicKey);
  const auto signature = decodeUrlSafe64(match[4].str());
  const std::string canonical = "quarrion-device-v2\n" + timestamp + "\n" + nonce + "\n" + request.method + "\n" +
                                request.path + "\n" + bodyHash + "\n" + sha256Hex(request.token);
  if (!point || !signature || !signatureMatches(*point, canonical, *signature)) return "signature d’appareil invalide";
  if (!store.rememberNonce(publicKey, nonce, now, proofWindow)) return "preuve d’appareil déjà utilisée";
  return std::nullopt;
}

}  // namespace oravel::service
