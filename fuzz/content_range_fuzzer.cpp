// The rule a resumed download's Content-Range header must meet. The input's first 16 bytes are
// the offset and the expected total; the rest is the header value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/updates/transfer.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t numbers[2] = {};
  const std::size_t head = size < sizeof numbers ? size : sizeof numbers;
  std::memcpy(numbers, data, head);
  const std::string_view value = oravel::fuzz::text(data + head, size - head);
  const auto [offset, limit] = numbers;
  if (qrn::updates::acceptedContentRange(value, offset, limit)) {
    // An accepted range continues the file at `offset` and ends inside the expected total.
    if (offset >= limit) __builtin_trap();
  }
  return 0;
}
