/*
 * Tests the answer checks case by case. A valid /social answer is built once, then copies of it
 * are changed at one JSON pointer or lose one member, and every such change must be refused with
 * invalidAnswer. Other tests check that a valid answer passes unchanged, that absent lists come
 * back empty and that unread members pass through, then table the accepted and refused user and
 * device sign-in answers. failureOf turns a call into its error message, or "" when nothing is
 * thrown.
 */
#include "launcher/social/service_answers.h"

#include <gtest/gtest.h>

#include "tests/support/failure.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using oravel::testing::failureOf;

// Every member here is valid, so a case that alters one member isolates that member's check.
json goodSocial() {
  return {{"friends",
           {{{"id", "f1"}, {"username", "Bob"}, {"online", true}, {"inGame", false}, {"status", "away"},
             {"unread", 2}, {"avatar", nullptr}}}},
          {"incoming", {{{"id", "u1"}, {"username", "Chloé"}}}},
          {"outgoing", {{{"username", "Dan"}}}},
          {"unread", 2},
          {"status", "online"}};
}

TEST(ServiceAnswers, SocialAnswersOfTheWrongShapeAreRefused) {
  // The JSON pointer writes into a copy: "/friends/0" replaces the whole first friend, while
  // "/friends/0/id" replaces only its id.
  auto with = [](const char* pointer, json value) {
    json body = goodSocial();
    body[json::json_pointer(pointer)] = std::move(value);
    return body;
  };
  // Erases the member from the first entry of the named list.
  auto without = [](const char* list, const char* member) {
    json body = goodSocial();
    body[list][0].erase(member);
    return body;
  };
  const struct {
    const char* what;
    json body;
  } refused[] = {
      {"an array", json::array()},
      {"text", "social"},
      {"friends not a list", with("/friends", "Bob")},
      {"a friend that is not an object", with("/friends/0", "Bob")},
      {"friend without id", without("friends", "id")},
      {"friend with an empty id", with("/friends/0/id", "")},
      {"friend id a number", with("/friends/0/id", 7)},
      {"username a number", with("/friends/0/username", 7)},
      {"online as text", with("/friends/0/online", "yes")},
      {"in game as a number", with("/friends/0/inGame", 1)},
      {"status a number", with("/friends/0/status", 2)},
      {"negative unread", with("/friends/0/unread", -4)},
      {"fractional unread", with("/friends/0/unread", 1.5)},
      {"avatar a number", with("/friends/0/avatar", 3)},
      {"total unread as text", with("/unread", "2")},
      {"own status a list", with("/status", json::array())},
      {"invitation id a number", with("/incoming/0/id", 5)},
      {"invitation without username", without("incoming", "username")},
      {"invitation without id", without("incoming", "id")},
      {"sent request without username", without("outgoing", "username")},
      {"incoming not a list", with("/incoming", json::object())},
  };
  for (const auto& c : refused) EXPECT_EQ(failureOf([&] { checkedSocial(c.body); }), invalidAnswer) << c.what;
}

TEST(ServiceAnswers, ASocialAnswerIsKeptAsSentWithMissingListsEmpty) {
  // All three lists are present in goodSocial, so the checked copy equals the input.
  EXPECT_EQ(checkedSocial(goodSocial()), goodSocial());
  // An empty object is accepted and gains three empty arrays.
  const json bare = checkedSocial(json::object());
  EXPECT_EQ(bare["friends"], json::array());
  EXPECT_EQ(bare["incoming"], json::array());
  EXPECT_EQ(bare["outgoing"], json::array());
  // Members the panel does not read pass through.
  json extra = goodSocial();
  extra["friends"][0]["title"] = 12;
  EXPECT_EQ(checkedSocial(extra)["friends"][0]["title"], 12);
}

TEST(ServiceAnswers, AccountAndSignInAnswers) {
  const struct {
    const char* what;
    json body;
    bool accepted;
  } users[] = {
      {"a user", {{"user", {{"id", "a1"}, {"username", "alice"}, {"avatar", ""}}}}, true},
      {"no avatar", {{"user", {{"id", "a1"}}}}, true},
      {"null avatar", {{"user", {{"id", "a1"}, {"avatar", nullptr}}}}, true},
      {"no user", {{"playtest", json::object()}}, false},
      {"user as text", {{"user", "alice"}}, false},
      {"id a number", {{"user", {{"id", 1}}}}, false},
      {"empty id", {{"user", {{"id", ""}}}}, false},
      {"username a number", {{"user", {{"id", "a1"}, {"username", 3}}}}, false},
      {"not an object", json::array(), false},
  };
  for (const auto& c : users)
    EXPECT_EQ(failureOf([&] { checkedUser(c.body); }), c.accepted ? "" : invalidAnswer) << c.what;

  EXPECT_EQ(failureOf([] { checkDeviceBegin({{"userCode", "ABCD-EFGH"}, {"verificationUri", "https://x/device"}}); }), "");
  // Refused cases: no verificationUri, a number as userCode, an empty userCode, and null, which is
  // not an object.
  for (const json& bad : {json{{"userCode", "ABCD"}}, json{{"userCode", 5}, {"verificationUri", "https://x"}},
                          json{{"userCode", ""}, {"verificationUri", "https://x"}}, json(nullptr)})
    EXPECT_EQ(failureOf([&] { checkDeviceBegin(bad); }), invalidAnswer) << bad.dump();
}

}  // namespace
}  // namespace qrn::social
