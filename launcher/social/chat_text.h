#pragma once
// The text rules of the chat: characters counted as UTF-8 sequences, blank drafts, the web links
// found in a message, the time stamps shown on bubbles and day separators, the emoji offered.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qrn::social {

// A message holds at most this many characters.
inline constexpr std::size_t messageLimit = 4000;
// From this many characters on, the footer shows the counter.
inline constexpr std::size_t counterFrom = 3601;
// At most this many messages wait for the service's confirmation.
inline constexpr std::size_t pendingLimit = 5;
// Longer links are not offered.
inline constexpr std::size_t linkLimit = 2048;

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t characterCount(std::string_view text);

// True when the text holds nothing but spaces, tabs, carriage returns and line feeds.
bool blank(std::string_view text);

struct Link {
  std::string url;   // what the browser is given
  std::string host;  // what the link shows
};

// The http and https addresses of a message, in order: each runs up to the next blank, "<" or
// ">", without its trailing . , ; ! ? ) ] }. An address longer than linkLimit bytes, or holding a
// character that is not a URL character (quotes, backticks, dollar signs, braces, non-ASCII...),
// is left out. One pass over the text.
std::vector<Link> findLinks(std::string_view text);

// "%d/%m %H:%M" in local time of seconds since 1970; "" for a time that cannot be shown.
std::string dayAndTime(double seconds);

// The chat's emoji, in menu order, as UTF-8 with their code points.
struct Emoji {
  char32_t codePoint;
  const char* text;
};
const std::vector<Emoji>& emojiCandidates();
// The candidates the font can draw (hasGlyph tells it), in menu order.
std::vector<Emoji> emojiOffered(const std::function<bool(char32_t)>& hasGlyph);

}  // namespace qrn::social
