#pragma once
// The single byte range of a "Range" request header.
#include <cstdint>
#include <optional>
#include <string_view>

namespace oravel::service {

struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;  // inclusive; empty for "bytes=N-"
};

// "bytes=N-" or "bytes=N-M" (M ≥ N). Any other form gives nothing, and the whole body is served,
// as HTTP allows for a range a server does not take.
std::optional<ByteRange> parseByteRange(std::string_view header);

}  // namespace oravel::service
