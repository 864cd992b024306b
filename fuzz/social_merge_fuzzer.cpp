// What the account service sends for the friends panel: a message batch merged into a chat, and a
// friend list filtered and sorted. The input's first byte holds the flags (history page, filter),
// then the search text up to the first line feed, then the JSON document used as both.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/updates/bounded_json.h"
#include "fuzz/fuzz_input.h"
#include "launcher/social/conversation.h"
#include "launcher/social/friends.h"

namespace {

// Ids strictly ascending, each message once.
void checkOrdered(const nlohmann::json& messages) {
  if (!messages.is_array()) __builtin_trap();
  bool first = true;
  std::int64_t previous = 0;
  for (const nlohmann::json& message : messages) {
    const std::int64_t id = message.at("id").get<std::int64_t>();
    if (!first && id <= previous) __builtin_trap();
    previous = id;
    first = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool history = (data[0] & 1) != 0;
  const auto filter = static_cast<qrn::social::Filter>((data[0] >> 1) % 3);
  std::string_view rest = oravel::fuzz::text(data + 1, size - 1);
  const std::size_t line = rest.find('\n');
  const std::string query(rest.substr(0, line == std::string_view::npos ? 0 : line));
  if (line != std::string_view::npos) rest.remove_prefix(line + 1);
  const nlohmann::json document = qrn::updates::parseBoundedOrDiscarded(rest);
  if (document.is_discarded()) return 0;

  qrn::social::Conversation chat;
  chat.messages = nlohmann::json::parse(R"([{"id": 5, "sender": "me", "text": "déjà là"}])");
  qrn::social::Outgoing sent;
  sent.body = {{"clientId", "c1"}, {"text", "en route"}};
  chat.pending.push_back(sent);
  try {
    chat.merge(document, "me", history);
    checkOrdered(chat.messages);
    const nlohmann::json once = chat.messages;
    chat.merge(document, "me", history);  // the same batch again changes nothing
    if (chat.messages != once) __builtin_trap();
  } catch (const std::runtime_error&) {
    // "Message du service illisible.": the batch is refused whole
    checkOrdered(chat.messages);
  }

  for (const nlohmann::json& entry : qrn::social::friends(document, query, filter)) {
    if (std::string_view(qrn::social::status(entry)).empty()) __builtin_trap();
  }
  return 0;
}
