/*
 * Validates the shape of account service answers with nlohmann::json before they are used. Small
 * predicates each test one member, require turns a false result into a std::runtime_error carrying
 * invalidAnswer, and list normalises an optional array of objects. checkedUser hands back a
 * reference to the user object inside the caller's answer, checkedSocial returns a copy with its
 * three lists filled in, and checkDeviceBegin only checks. The first failing check ends the whole
 * call, so nothing partly checked is returned.
 */
#include "launcher/social/service_answers.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace qrn::social {

namespace {

[[noreturn]] void refuse() { throw std::runtime_error(invalidAnswer); }

void require(bool condition) {
  if (!condition) refuse();
}

// False when the key is absent, is not a string or is an empty string; get_ref reads the string
// without copying it.
bool nonEmptyText(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// A member that may be absent but has this type when present.
template <typename Check>
void optional(const nlohmann::json& object, const char* key, Check check) {
  const auto found = object.find(key);
  if (found != object.end()) require(check(*found));
}

// Floating values fail both tests, so 1.5 is refused; a signed integer must be at least 0, so -4
// is refused while 2 passes.
bool isCount(const nlohmann::json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool isText(const nlohmann::json& value) { return value.is_string(); }
bool isFlag(const nlohmann::json& value) { return value.is_boolean(); }
bool isPicture(const nlohmann::json& value) { return value.is_string() || value.is_null(); }

// An absent list becomes an empty array; a present one must be an array whose entries are all
// objects, and is returned as a copy.
nlohmann::json list(const nlohmann::json& answer, const char* key) {
  const auto found = answer.find(key);
  if (found == answer.end()) return nlohmann::json::array();
  require(found->is_array());
  for (const nlohmann::json& entry : *found) require(entry.is_object());
  return *found;
}

}  // namespace

// The returned reference points into answer and is only valid while answer lives.
const nlohmann::json& checkedUser(const nlohmann::json& answer) {
  require(answer.is_object());
  const auto user = answer.find("user");
  require(user != answer.end() && user->is_object() && nonEmptyText(*user, "id"));
  optional(*user, "username", isText);
  optional(*user, "avatar", isPicture);
  return *user;
}

nlohmann::json checkedSocial(const nlohmann::json& answer) {
  require(answer.is_object());
  // Starting from a copy keeps members that are not checked, such as extra ones, in the result;
  // only the three lists are replaced.
  nlohmann::json social = answer;
  social["friends"] = list(answer, "friends");
  social["incoming"] = list(answer, "incoming");
  social["outgoing"] = list(answer, "outgoing");
  for (const nlohmann::json& entry : social["friends"]) {
    require(nonEmptyText(entry, "id"));
    optional(entry, "username", isText);
    optional(entry, "online", isFlag);
    optional(entry, "inGame", isFlag);
    optional(entry, "status", isText);
    optional(entry, "unread", isCount);
    optional(entry, "avatar", isPicture);
  }
  for (const nlohmann::json& entry : social["incoming"]) {
    require(nonEmptyText(entry, "id"));
    require(entry.contains("username") && entry.at("username").is_string());
  }
  // Sent requests need only a text username; no id is required for them.
  for (const nlohmann::json& entry : social["outgoing"]) {
    require(entry.contains("username") && entry.at("username").is_string());
  }
  optional(answer, "unread", isCount);
  optional(answer, "status", isText);
  return social;
}

void checkDeviceBegin(const nlohmann::json& answer) {
  require(answer.is_object() && nonEmptyText(answer, "userCode") && nonEmptyText(answer, "verificationUri"));
}

}  // namespace qrn::social
