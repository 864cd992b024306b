/*
 * Parses a Range header of the form bytes=N- or bytes=N-M into a ByteRange and gives nothing for
 * any other text.
 */
#include "service/server/core/byte_range.h"

#include <charconv>

namespace oravel::service {
namespace {

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or whitespace; overflow and trailing text, as in "1,4-5", also give
  // nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ByteRange> parseByteRange(std::string_view header) {
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix)) return std::nullopt;
  header.remove_prefix(prefix.size());
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parseNumber(header.substr(0, dash));
  if (!first) return std::nullopt;
  const std::string_view lastText = header.substr(dash + 1);
  if (lastText.empty()) return ByteRange{*first, std::nullopt};
  const auto last = parseNumber(lastText);
  // An empty start, as in bytes=-5, has already failed above; an end below the start, as in
  // bytes=9-5, fails here.
  if (!last || *last < *first) return std::nullopt;
  return ByteRange{*first, last};
}

}  // namespace oravel::service
