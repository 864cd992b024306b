/*
 * Checks the members of each social request's JSON body, or the ids taken from its path, and turns
 * a request that passes into one call on the social store, using the account store for names and
 * for whether an account exists. Helpers such as boundedText, flag and accountIdMember give
 * nothing for a missing or malformed member, so an action answers 400 before the store is touched.
 * The store returns a SocialOutcome, which outcomeReply maps to an HTTP status and a French error.
 * Actions that return data check for `done` themselves before building their reply. Times are
 * whole seconds, except message times, which keep fractions of a second.
 */
#include "service/server/social/social_actions.h"

#include <algorithm>
#include <chrono>

#include "service/server/accounts/account_request.h"
#include "service/server/social/image_data.h"

namespace oravel::service {
namespace {

// This is the shared 400 answer that most validation failures return, built once when the program
// starts.
const SocialReply invalid = socialError(400, "invalid_request", "Requête invalide.");
const SocialReply ok = {200, {{"ok", true}}};

// Each outcome maps to one status: 400 when the action targets yourself, 409 for conflicts, 403
// when blocked, and 404 when something is missing. `done` becomes {"ok": true}. send,
// conversation, upload and setAvatar handle `done` themselves, because they answer with data.
SocialReply outcomeReply(SocialOutcome outcome) {
  switch (outcome) {
    case SocialOutcome::done:
      return ok;
    case SocialOutcome::self:
      return socialError(400, "self", "Cette action ne peut pas vous viser vous-même.");
    case SocialOutcome::alreadyFriends:
      return socialError(409, "already_friends", "Vous êtes déjà amis.");
    case SocialOutcome::blocked:
      return socialError(403, "blocked", "Action impossible avec cette personne.");
    case SocialOutcome::notFriends:
      return socialError(404, "not_friends", "Cette personne ne fait pas partie de vos amis.");
    case SocialOutcome::unknownRequest:
      return socialError(404, "unknown_request", "Cette demande d’amitié n’existe plus.");
    case SocialOutcome::tooMany:
      return socialError(409, "limit_reached", "Limite atteinte : trop d’amis ou de demandes en attente.");
    case SocialOutcome::unknownImage:
      return socialError(404, "unknown_image", "Image introuvable.");
    case SocialOutcome::clientIdReused:
      return socialError(409, "client_id_reused", "Identifiant de message déjà utilisé.");
  }
  // Reached only for an outcome value outside the cases listed above.
  return invalid;
}

// The member as text when it is a string of `min` to `max` bytes.
std::optional<std::string> boundedText(const nlohmann::json& body, const char* key, std::size_t min, std::size_t max) {
  // Length is measured in bytes, not characters. A member that is missing, is not a string, or is
  // out of bounds gives nothing. For example, a 65-byte username against a maximum of 64 is
  // refused.
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.size() < min || text.size() > max) return std::nullopt;
  return text;
}

// The member as a boolean; `fallback` when absent.
std::optional<bool> flag(const nlohmann::json& body, const char* key, std::optional<bool> fallback) {
  // A fallback of nullopt makes the member required, as for "accept" and "typing". A member that
  // is present but not a boolean is refused even when a fallback exists, so "inGame": 1 gives 400.
  const auto found = body.find(key);
  if (found == body.end()) return fallback;
  if (!found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// Accepts 1 to 128 bytes of ASCII letters, digits, '-' and '_'. For example, "a/b" is refused.
bool isClientId(const std::string& text) {
  return !text.empty() && text.size() <= maxClientIdBytes && std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The id member naming another account; nothing when it is malformed.
std::optional<std::string> accountIdMember(const nlohmann::json& body, const char* key) {
  // boundedText already fixes the length at 24, so the hexadecimal check in isAccountId is what
  // rejects a value like "BRUNO…".
  auto id = boundedText(body, key, 24, 24);
  if (!id || !isAccountId(*id)) return std::nullopt;
  return id;
}

// Keeps the sub-second part. Only message timestamps use it; `now` truncates it to whole seconds.
double nowFractional() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t now() { return static_cast<std::int64_t>(nowFractional()); }

// UTF-8 sequences (the parser has checked the encoding): every byte but continuation bytes.
std::size_t characters(const std::string& text) {
  // Counts every byte whose top two bits are not 10. For example, "é" (2 bytes) and a 4-byte emoji
  // each count as one character.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A message id of a query: 1 to 18 decimal digits.
std::optional<std::int64_t> messageId(const std::string& text) {
  // Eighteen digits at most, so std::stoll cannot overflow int64. A sign such as "-1" fails the
  // digit test.
  if (text.empty() || text.size() > 18 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// block and befriend answer with this when the id is well formed but names no account, checked
// before the store is asked.
const SocialReply unknownPlayer = socialError(404, "unknown_user", "Joueur introuvable.");

}  // namespace

// Upper-case hexadecimal digits are refused.
bool isAccountId(const std::string& text) {
  return text.size() == 24 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

SocialReply socialError(int status, const std::string& code, const std::string& message) {
  return {status, {{"error", code}, {"message", message}}};
}

// send's reply and conversation pages both use this document, so a message just sent compares
// equal to its entry in a later page.
nlohmann::json messageDocument(const Message& message) {
  return {{"id", message.id},           {"sender", message.sender}, {"recipient", message.recipient},
          {"client_id", message.clientId}, {"text", message.text},   {"image_id", message.imageId},
          {"created", message.created}};
}

// The username comes from the account store, while presence, unread count and avatar come from the
// social store. A friend whose account lookup fails is left out, so the list may be shorter than
// the store's.
nlohmann::json SocialActions::friendEntries(const std::vector<FriendState>& friends) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& state : friends) {
    const auto account = accounts_.account(state.id);
    if (!account) continue;
    entries.push_back({{"id", state.id},
                       {"username", account->username},
                       {"online", state.online},
                       {"inGame", state.inGame},
                       {"status", state.status},
                       {"unread", state.unread},
                       {"avatar", state.avatar}});
  }
  return entries;
}

// Ids whose account is not found are skipped in the same way.
nlohmann::json SocialActions::people(const std::vector<std::string>& ids) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& id : ids) {
    if (const auto account = accounts_.account(id)) entries.push_back({{"id", id}, {"username", account->username}});
  }
  return entries;
}

// Reads a single store overview at the current second, and adds names to its id lists.
SocialReply SocialActions::overview(const std::string& user) {
  const SocialOverview state = social_.overview(user, now());
  return {200,
          {{"friends", friendEntries(state.friends)},
           {"incoming", people(state.incoming)},
           {"outgoing", people(state.outgoing)},
           {"unread", state.unread},
           {"status", state.status}}};
}

// Uses the same overview as `overview` but keeps only the friends.
SocialReply SocialActions::friends(const std::string& user) {
  return {200, {{"friends", friendEntries(social_.overview(user, now()).friends)}}};
}

// inGame and setStatus default to false. The client id and flags are checked first and give
// invalid_request. A missing or unknown status then gives invalid_status instead.
SocialReply SocialActions::presence(const std::string& user, const nlohmann::json& body) {
  static const std::vector<std::string> statuses = {"online", "away", "busy", "invisible", "offline"};
  const auto clientId = boundedText(body, "clientId", 1, maxClientIdBytes);
  const auto status = boundedText(body, "status", 1, 16);
  const auto inGame = flag(body, "inGame", false);
  const auto setStatus = flag(body, "setStatus", false);
  if (!clientId || !isClientId(*clientId) || !inGame || !setStatus) return invalid;
  if (!status || std::ranges::find(statuses, *status) == statuses.end()) {
    return socialError(400, "invalid_status", "Statut de présence inconnu.");
  }
  social_.updatePresence(user, PresenceUpdate{*clientId, *status, *inGame, *setStatus}, now());
  return ok;
}

SocialReply SocialActions::request(const std::string& user, const nlohmann::json& body) {
  const auto username = boundedText(body, "username", 1, maxUsernameBytes);
  if (!username) return socialError(400, "invalid_request", "Pseudonyme invalide.");
  const auto target = accounts_.accountByName(*username);
  if (!target) return socialError(404, "unknown_user", "Aucun joueur ne porte ce pseudonyme.");
  // Whether the request is to yourself, to someone already a friend, or to someone blocked is
  // decided by the store and mapped by outcomeReply.
  return outcomeReply(social_.requestFriend(user, target->id, now()));
}

SocialReply SocialActions::respond(const std::string& user, const nlohmann::json& body) {
  const auto requester = accountIdMember(body, "userId");
  // No fallback, so "accept" must be present.
  const auto accept = flag(body, "accept", std::nullopt);
  if (!requester || !accept) return invalid;
  return outcomeReply(social_.respond(user, *requester, *accept, now()));
}

SocialReply SocialActions::removeFriend(const std::string& user, const nlohmann::json& body) {
  const auto other = accountIdMember(body, "friendId");
  if (!other) return invalid;
  // There is no account-existence check here, so an unknown id gets the store's outcome
  // (not_friends in the tests) rather than unknown_user.
  return outcomeReply(social_.removeFriend(user, *other));
}

SocialReply SocialActions::block(const std::string& user, const nlohmann::json& body) {
  const auto other = accountIdMember(body, "friendId");
  if (!other) return invalid;
  if (!accounts_.account(*other)) return unknownPlayer;
  return outcomeReply(social_.block(user, *other, now()));
}

SocialReply SocialActions::befriend(const std::string& user, const nlohmann::json& body) {
  const auto other = accountIdMember(body, "friendId");
  if (!other) return invalid;
  if (!accounts_.account(*other)) return unknownPlayer;
  return outcomeReply(social_.befriend(user, *other, now()));
}

// The recipient from the path is checked first. "text" may be empty, since its length limit is in
// characters and is checked below. A missing "imageId" means "".
SocialReply SocialActions::send(const std::string& user, const std::string& recipient, const nlohmann::json& body) {
  if (!isAccountId(recipient)) return invalid;
  const auto clientId = boundedText(body, "clientId", 1, maxClientIdBytes);
  const auto text = boundedText(body, "text", 0, std::string::npos);
  if (!clientId || !isClientId(*clientId) || !text) return invalid;
  if (characters(*text) > maxMessageCharacters) {
    return socialError(413, "message_too_long", "Message limité à 4 000 caractères.");
  }
  const auto imageId = body.contains("imageId") ? boundedText(body, "imageId", 0, 64) : std::optional<std::string>("");
  if (!imageId) return invalid;
  // find_first_not_of also returns npos for "", so text that is empty or only spaces, tabs and
  // newlines counts as blank. Blank text is refused only when there is no image, so " " with an
  // image is accepted.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos && imageId->empty()) {
    return socialError(400, "empty_message", "Message vide.");
  }
  Message stored;
  // On `done` the store fills `stored`, including the fractional creation time.
  const SocialOutcome outcome = social_.sendMessage(user, recipient, *clientId, *text, *imageId, nowFractional(), stored);
  if (outcome != SocialOutcome::done) return outcomeReply(outcome);
  return {200, {{"message", messageDocument(stored)}}};
}

SocialReply SocialActions::conversation(const std::string& user, const std::string& other, const std::string& after,
                                       const std::string& before) {
  // At most one of `after` and `before` may be given. When neither is, the default PageRequest is
  // used. For example, after=-1 fails messageId and gives 400.
  if (!isAccountId(other) || (!after.empty() && !before.empty())) return invalid;
  PageRequest request;
  if (!after.empty() || !before.empty()) {
    const auto id = messageId(after.empty() ? before : after);
    if (!id) return invalid;
    // An empty `after` means `before` was the one given.
    request = {after.empty() ? PageRequest::From::before : PageRequest::From::after, *id};
  }
  ConversationPage page;
  const SocialOutcome outcome = social_.conversation(user, other, request, now(), page);
  if (outcome != SocialOutcome::done) return outcomeReply(outcome);
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& message : page.messages) messages.push_back(messageDocument(message));
  return {200, {{"messages", std::move(messages)}, {"typing", page.typing}, {"readCursor", page.readCursor},
                {"more", page.more}}};
}

SocialReply SocialActions::typing(const std::string& user, const std::string& other, const nlohmann::json& body) {
  const auto typing = flag(body, "typing", std::nullopt);
  if (!isAccountId(other) || !typing) return invalid;
  return outcomeReply(social_.setTyping(user, other, *typing, now()));
}

SocialReply SocialActions::read(const std::string& user, const std::string& other, const nlohmann::json& body) {
  const auto cursor = body.find("cursor");
  // The cursor must be a JSON integer of at least 0, so "12" (a string) and -4 are refused.
  if (!isAccountId(other) || cursor == body.end() || !cursor->is_number_integer() || cursor->get<std::int64_t>() < 0) {
    return invalid;
  }
  return outcomeReply(social_.markRead(user, other, cursor->get<std::int64_t>()));
}

// Checks run in this order: decoding (400 invalid_image), decoded size over 2 MiB (413), signature
// (415), then the store, for example not_friends. The size limit applies to the decoded picture,
// not to its Base64. friendId is checked only when the member is present.
SocialReply SocialActions::upload(const std::string& user, const nlohmann::json& body) {
  const auto text = boundedText(body, "image", 1, std::string::npos);
  const std::string friendId = stringMember(body, "friendId");
  if (!text || (body.contains("friendId") && !isAccountId(friendId))) return invalid;
  const auto bytes = decodeBase64(*text);
  if (!bytes) return socialError(400, "invalid_image", "Image mal encodée.");
  if (bytes->size() > maxImageBytes) return socialError(413, "image_too_large", "Image limitée à 2 Mio.");
  if (!imageKind(*bytes)) return socialError(415, "unsupported_image", "Choisissez une image PNG, JPEG ou WebP.");
  std::string id;
  const SocialOutcome outcome = social_.storeImage(user, friendId, *bytes, now(), id);
  if (outcome != SocialOutcome::done) return outcomeReply(outcome);
  return {200, {{"id", id}}};
}

SocialReply SocialActions::download(const std::string& user, const std::string& id) {
  // Anything that is not 32 lower-case hexadecimal digits is never looked up, and it gets the same
  // 404 as an image that is missing or not allowed.
  const bool wellFormed = id.size() == 32 && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  // Someone else's picture reads as missing: its existence is not told.
  const auto bytes = wellFormed ? social_.image(user, id) : std::nullopt;
  if (!bytes) return outcomeReply(SocialOutcome::unknownImage);
  return {200, {{"image", encodeBase64(*bytes)}}};
}

SocialReply SocialActions::setAvatar(const std::string& user, const nlohmann::json& body) {
  // Whether the image may be used as this account's avatar is left to the store. On success the id
  // is echoed back.
  const auto id = boundedText(body, "imageId", 1, 64);
  if (!id) return invalid;
  const SocialOutcome outcome = social_.setAvatar(user, *id);
  if (outcome != SocialOutcome::done) return outcomeReply(outcome);
  return {200, {{"avatar", *id}}};
}

}  // namespace oravel::service
