// The signature document published beside a manifest and the Base64 inside it. The input up to
// its first line feed is the signature document; the rest is the bytes it claims to sign.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/updates/release_signature.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = oravel::fuzz::text(data, size);
  const std::size_t end = input.find('\n');
  const std::string_view document = input.substr(0, end);
  const std::string_view bytes = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);

  static const qrn::updates::KeyRing keys = qrn::updates::builtInKeys();
  const nlohmann::json signature = qrn::updates::parseSignature(document);
  // Nobody but the holder of a trusted private key makes a signature that verifies.
  if (qrn::updates::signedBy(keys, bytes, signature)) __builtin_trap();
  if (!signature.empty() && !(signature.size() == 2 && signature["keyId"].is_string())) __builtin_trap();

  // Base64 has one spelling per byte string: whatever decodes encodes back to the same text.
  if (const auto decoded = qrn::updates::decodeBase64(document)) {
    if (qrn::updates::encodeBase64(*decoded) != document) __builtin_trap();
  }
  return 0;
}
