// Base64 as the account service and the credential files carry it: any text either decodes or is
// refused, and what decodes encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "launcher/online/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const bool urlSafe : {false, true}) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = qrn::online::decode64(oravel::fuzz::text(data, size), urlSafe);
    } catch (const std::runtime_error&) {
      continue;  // "Image ou identité encodée invalide."
    }
    if (qrn::online::decode64(qrn::online::encode64(bytes, urlSafe), urlSafe) != bytes) __builtin_trap();
  }
  return 0;
}
