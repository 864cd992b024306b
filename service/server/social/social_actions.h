#pragma once
// What the social requests do for one signed-in account, whoever asks: the account service's
// routes for the account of the session, the test controls for an account they name.
#include <string>

#include <nlohmann/json.hpp>

#include "service/server/accounts/account_store.h"
#include "service/server/social/social_store.h"

namespace oravel::service {

// A status and its JSON answer; errors are {"error": code, "message": French text}.
struct SocialReply {
  int status = 200;
  nlohmann::json body;
};

inline constexpr std::size_t maxUsernameBytes = 64;
inline constexpr std::size_t maxClientIdBytes = 128;
inline constexpr std::size_t maxMessageCharacters = 4000;  // UTF-8 sequences, as the launcher counts them

class SocialActions {
 public:
  SocialActions(AccountStore& accounts, SocialStore& social) : accounts_(accounts), social_(social) {}

  // {"friends", "incoming", "outgoing", "unread", "status"}
  SocialReply overview(const std::string& user);
  // {"friends": [...]} with the same entries as the overview.
  SocialReply friends(const std::string& user);
  // {"clientId", "status", "inGame", "setStatus"}
  SocialReply presence(const std::string& user, const nlohmann::json& body);
  // {"username"}
  SocialReply request(const std::string& user, const nlohmann::json& body);
  // {"userId", "accept"}
  SocialReply respond(const std::string& user, const nlohmann::json& body);
  // {"friendId"}
  SocialReply removeFriend(const std::string& user, const nlohmann::json& body);
  SocialReply block(const std::string& user, const nlohmann::json& body);
  // {"friendId"}: friends at once, without a request (test control).
  SocialReply befriend(const std::string& user, const nlohmann::json& body);
  // To `recipient`: {"clientId", "text", "imageId"}; answers {"message": {...}}.
  SocialReply send(const std::string& user, const std::string& recipient, const nlohmann::json& body);
  // {"messages", "typing", "readCursor", "more"}; `after` and `before` are the query's values
  // (empty when absent).
  SocialReply conversation(const std::string& user, const std::string& other, const std::string& after,
                           const std::string& before);
  // {"image": Base64 of a PNG, JPEG or WebP picture, "friendId" (a chat picture)}; answers {"id"}.
  SocialReply upload(const std::string& user, const nlohmann::json& body);
  // {"image": Base64}, for those allowed to see it.
  SocialReply download(const std::string& user, const std::string& id);
  // {"imageId"}; answers {"avatar"}.
  SocialReply setAvatar(const std::string& user, const nlohmann::json& body);
  // {"typing": bool}
  SocialReply typing(const std::string& user, const std::string& other, const nlohmann::json& body);
  // {"cursor": id}
  SocialReply read(const std::string& user, const std::string& other, const nlohmann::json& body);

 private:
  nlohmann::json friendEntries(const std::vector<FriendState>& friends);
  nlohmann::json people(const std::vector<std::string>& ids);

  AccountStore& accounts_;
  SocialStore& social_;
};

// Whether `text` is an account id: 24 lower-case hexadecimal digits.
bool isAccountId(const std::string& text);

// The error answer of a refused action.
SocialReply socialError(int status, const std::string& code, const std::string& message);

nlohmann::json messageDocument(const Message& message);

}  // namespace oravel::service
