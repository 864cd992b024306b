#pragma once
// What the desktop notifications of the panel say: who wrote and the start of the message, or who
// asked to be a friend. Texts from the service are shown as text only, on one line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrn::social {

// A message preview shows at most this many characters of the message's text.
inline constexpr std::size_t previewLimit = 80;

// The text on one line (line breaks and other control characters become spaces, runs of spaces
// one space, no space at either end), cut after `limit` characters at a character boundary and
// then followed by "…".
std::string oneLine(std::string_view text, std::size_t limit);

// "élodie : Tu as vu ma carte ?"; a message with a picture and no text reads "élodie : Image";
// with neither (or no message known), "élodie : " and the count ("2 nouveaux messages").
std::string messagePreview(const std::string& sender, const nlohmann::json& message, std::int64_t count);

// The newest message of `messages` (ascending ids) written by `sender`; null when there is none.
nlohmann::json newestFrom(const nlohmann::json& messages, const std::string& sender);

// "élodie vous demande en ami." / "élodie et 2 autres joueurs vous demandent en ami."
std::string friendRequestText(const std::vector<std::string>& names);

// "1 nouveau message", "3 nouveaux messages".
std::string messageCount(std::int64_t count);

}  // namespace qrn::social
