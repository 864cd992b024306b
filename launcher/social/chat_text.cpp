/*
 * Text rules used by the chat view: counting UTF-8 characters, spotting blank drafts, extracting
 * http(s) links with a host label, formatting time stamps, and filtering the emoji list through a
 * glyph test. In findLinks, endsAddress decides where an address stops, trailingPunctuation trims
 * its end, and urlCharacter refuses the whole address if any byte falls outside the set.
 */
#include "launcher/social/chat_text.h"

#include <cmath>
#include <ctime>

namespace qrn::social {

namespace {

bool blankCharacter(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What ends an address in a message: ASCII white space, "<" and ">".
bool endsAddress(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '<' || c == '>';
}

bool trailingPunctuation(char c) {
  switch (c) {
    case '.': case ',': case ';': case '!': case '?': case ')': case ']': case '}':
      return true;
    default:
      return false;
  }
}

// The characters an address may hold: letters, digits, "-._~", the delimiters ":/?#[]@" and
// "!&()*+,;=", and "%" of escapes. Quotes, backticks and dollar signs are left out on purpose: they
// mean something to the shell scripts that hand an address to the browser.
bool urlCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#': case '[': case ']':
    case '@': case '!': case '&': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 and comparing to 0x80
  // skips them. For "😀" (F0 9F 98 80) only the F0 byte counts, giving 1.
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

bool blank(std::string_view text) {
  for (const char c : text)
    if (!blankCharacter(c)) return false;
  return true;
}

std::vector<Link> findLinks(std::string_view text) {
  std::vector<Link> links;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find("http", at);
    if (start == std::string_view::npos) break;
    std::size_t scheme = start + 4;
    if (scheme < text.size() && text[scheme] == 's') ++scheme;
    if (text.substr(scheme, 3) != "://") {
      at = start + 4;
      continue;
    }
    std::size_t end = scheme + 3;
    while (end < text.size() && !endsAddress(static_cast<unsigned char>(text[end]))) ++end;
    // The search resumes after this address whether or not it is kept, which keeps the scan to one
    // pass over the text.
    at = end;
    if (end == scheme + 3) continue;  // "https://" alone
    std::string_view url = text.substr(start, end - start);
    while (!url.empty() && trailingPunctuation(url.back())) url.remove_suffix(1);
    if (url.size() <= scheme + 3 - start || url.size() > linkLimit) continue;
    bool clean = true;
    for (const char c : url) clean = clean && urlCharacter(static_cast<unsigned char>(c));
    if (!clean) continue;
    const std::string_view rest = url.substr(scheme + 3 - start);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) continue;
    links.push_back({std::string(url), std::string(host)});
  }
  return links;
}

std::string dayAndTime(double seconds) {
  // NaN, infinities, negative values and anything above the upper bound are refused before the
  // cast to time_t, so the cast only sees values in range; the test's 1e300 stops here.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 253402300799.0) return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return {};
  char text[32];
  // strftime returns 0 when the text does not fit, which would give "". The 11 characters of
  // "dd/mm hh:mm" fit easily in 32 bytes.
  const std::size_t length = std::strftime(text, sizeof text, "%d/%m %H:%M", &local);
  return std::string(text, length);
}

const std::vector<Emoji>& emojiCandidates() {
  static const std::vector<Emoji> candidates{
      {U'\U0001F600', "😀"}, {U'\U0001F602', "😂"}, {U'\U0001F609', "😉"}, {U'\U0001F60D', "😍"},
      {U'\U0001F60E', "😎"}, {U'\U0001F622', "😢"}, {U'\u263A', "☺"},      {U'\u2665', "♥"},
      {U'\u2605', "★"},      {U'\u2600', "☀"},      {U'\u266A', "♪"}};
  return candidates;
}

// The candidates keep their menu order, and hasGlyph is called once for each candidate.
std::vector<Emoji> emojiOffered(const std::function<bool(char32_t)>& hasGlyph) {
  std::vector<Emoji> offered;
  for (const Emoji& emoji : emojiCandidates())
    if (hasGlyph(emoji.codePoint)) offered.push_back(emoji);
  return offered;
}

}  // namespace qrn::social
