/*
 * Checks and merges batches of service messages into a Conversation. merge validates every
 * incoming message before it touches any state, so a bad batch throws and leaves the conversation
 * as it was. It then rebuilds the message list through a map keyed by id and drops the pending
 * sends that the user's own messages confirm. Finally it sets the scroll flags according to
 * whether the list was empty, the batch is an older page, or the view follows the newest message.
 */
#include "launcher/social/conversation.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>

namespace qrn::social {

namespace {

// The text of every runtime_error thrown here.
const char* const malformed = "Message du service illisible.";

// The message's id; throws when it is not a 64-bit signed integer.
std::int64_t messageId(const nlohmann::json& message) {
  const auto id = message.find("id");
  if (id == message.end()) throw std::runtime_error(malformed);
  // An unsigned id above the signed maximum is refused instead of wrapping; for example
  // 18446744073709551615 throws. A fractional or text id fails is_number_integer below.
  if (id->is_number_unsigned()) {
    if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw std::runtime_error(malformed);
    return static_cast<std::int64_t>(id->get<std::uint64_t>());
  }
  if (!id->is_number_integer()) throw std::runtime_error(malformed);
  return id->get<std::int64_t>();
}

// True when key is absent or its value passes check, one of json's is_* members taken by pointer,
// so a present null or wrong type fails.
bool optionalOfType(const nlohmann::json& message, const char* key, bool (nlohmann::json::*check)() const noexcept) {
  const auto value = message.find(key);
  return value == message.end() || ((*value).*check)();
}

// Every member the chat view reads has the type it expects, so drawing never meets a surprise.
void checkMessage(const nlohmann::json& message) {
  if (!message.is_object()) throw std::runtime_error(malformed);
  // Called only for its throw on a bad id.
  messageId(message);
  const auto sender = message.find("sender");
  if (sender == message.end() || !sender->is_string()) throw std::runtime_error(malformed);
  for (const char* key : {"client_id", "text", "image_id", "recipient"}) {
    if (!optionalOfType(message, key, &nlohmann::json::is_string)) throw std::runtime_error(malformed);
  }
  if (!optionalOfType(message, "created", &nlohmann::json::is_number)) throw std::runtime_error(malformed);
}

// Returns an empty string when the key is missing or not a string; callers read empty as no client
// id.
std::string clientIdOf(const nlohmann::json& document, const char* key) {
  const auto value = document.find(key);
  return value != document.end() && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

void Conversation::merge(const nlohmann::json& incoming, const std::string& self, bool history) {
  if (!incoming.is_array()) throw std::runtime_error(malformed);
  // Every message is checked before any state changes, which is why a throw leaves messages and
  // pending untouched.
  for (const nlohmann::json& message : incoming) checkMessage(message);

  std::map<std::int64_t, nlohmann::json> byId;
  if (messages.is_array()) {
    // std::map keeps the ids ascending, which gives the list its order once rebuilt.
    for (const nlohmann::json& message : messages) byId[messageId(message)] = message;
  }
  const bool wasEmpty = messages.empty();

  std::int32_t newFromOthers = 0;
  for (const nlohmann::json& message : incoming) {
    const std::int64_t id = messageId(message);
    const bool fromSelf = message["sender"].get_ref<const std::string&>() == self;
    // A known id is replaced by the new copy; added is true only for ids new to the map, so a
    // repeated batch counts nothing.
    const auto [slot, added] = byId.insert_or_assign(id, message);
    if (added && !fromSelf) ++newFromOthers;
    if (fromSelf) {
      // A confirmation without a client id stands for no pending send.
      const std::string clientId = clientIdOf(message, "client_id");
      if (!clientId.empty())
        std::erase_if(pending, [&](const Outgoing& sent) { return clientIdOf(sent.body, "clientId") == clientId; });
    }
  }

  nlohmann::json merged = nlohmann::json::array();
  for (auto& [id, message] : byId) merged.push_back(std::move(message));
  messages = std::move(merged);

  // The first batch always scrolls to the end, even a history page. A later older page pins the
  // view, stops following and saves the last scroll for restoring two frames later. Otherwise a
  // following view scrolls, and a view that is not following only counts the friend's new
  // messages.
  if (wasEmpty) {
    scrollToEnd = true;
  } else if (history) {
    following = false;
    scrollToEnd = false;
    restoreFrames = 2;
    savedScroll = lastScroll;
  } else if (following) {
    scrollToEnd = true;
  } else {
    unseen += newFromOthers;
  }
}

}  // namespace qrn::social
