/*
 * Builds the texts of the panel's desktop notifications from data the service sends. oneLine
 * flattens any name or message onto one line and caps it at a number of characters, and every
 * other function passes service text through it. messagePreview, friendRequestText and
 * messageCount build the sentences, and newestFrom picks the message a preview quotes.
 */
#include "launcher/social/notification_text.h"

namespace qrn::social {

namespace {

// True for UTF-8 continuation bytes (10xxxxxx), which extend a character rather than start one.
bool continuesACharacter(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Control characters, DEL and spaces only set a pending space, and only once the line has started,
// so leading ones vanish and runs collapse to one; the pending space is written only before the
// next visible character, so trailing ones vanish too. Only lead bytes are counted, and the limit
// is checked before a lead byte is written, so a character is kept whole or not at all. Example:
// "abc def" with limit 4 counts a, b, c as 3; at d, 3 + 1 pending space ≥ 4 returns "abc…".
std::string oneLine(std::string_view text, std::size_t limit) {
  std::string line;
  std::size_t characters = 0;
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == ' ') {
      space = !line.empty();
      continue;
    }
    if (!continuesACharacter(byte)) {
      if (characters + (space ? 1 : 0) >= limit) return line + "…";
      if (space) {
        line += ' ';
        ++characters;
        space = false;
      }
      ++characters;
    }
    line += static_cast<char>(byte);
  }
  return line;
}

std::string messageCount(std::int64_t count) {
  // Only counts above 1 take the plural, so 0 reads "0 nouveau message".
  return std::to_string(count) + (count > 1 ? " nouveaux messages" : " nouveau message");
}

std::string messagePreview(const std::string& sender, const nlohmann::json& message, std::int64_t count) {
  const std::string name = oneLine(sender, previewLimit);
  std::string text;
  bool picture = false;
  if (message.is_object()) {
    const auto found = message.find("text");
    if (found != message.end() && found->is_string()) text = oneLine(found->get<std::string>(), previewLimit);
    const auto image = message.find("image_id");
    picture = image != message.end() && image->is_string() && !image->get<std::string>().empty();
  }
  // Text wins over a picture; text that oneLine empties (only spaces or control characters) counts
  // as none.
  if (!text.empty()) return name + " : " + text;
  return name + " : " + (picture ? std::string("Image") : messageCount(count));
}

nlohmann::json newestFrom(const nlohmann::json& messages, const std::string& sender) {
  if (!messages.is_array()) return nullptr;
  // Walks from the end, so with ascending ids the first match is the newest; non-object elements
  // are skipped.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (!message->is_object()) continue;
    const auto author = message->find("sender");
    if (author != message->end() && author->is_string() && *author == sender) return *message;
  }
  return nullptr;
}

std::string friendRequestText(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  // Only the last name is written out; the rest are counted.
  std::string text = oneLine(names.back(), previewLimit);
  if (names.size() == 1) return text + " vous demande en ami.";
  const std::size_t others = names.size() - 1;
  text += " et " + std::to_string(others) + (others > 1 ? " autres joueurs" : " autre joueur");
  return text + " vous demandent en ami.";
}

}  // namespace qrn::social
