// The social routes through the running service: a signed-in device on one side, the test
// control playing the other account.
#include <gtest/gtest.h>

#include "tests/support/signed_in_device.h"
#include "tests/support/test_service.h"

namespace oravel::service {
namespace {

using nlohmann::json;
using testing::SignedInDevice;

// The one password every fixture account is created with, so createAccount and each SignedInDevice
// sign-in agree.
constexpr const char* password = "mot de passe de test";

// Members initialize in declaration order: the service exists before both accounts are created,
// and aline signs in only after her account exists. Moving a field above `service` would use the
// service before it is constructed.
class SocialRoutes : public ::testing::Test {
 protected:
  testing::TestService service{testing::TestService::Transport::plainHttp};
  // Ids come from the control route's answer; the tests compare them with the "id" fields returned
  // by the social routes.
  std::string alineId = createAccount("aline");
  std::string brunoId = createAccount("bruno");
  // Every request sent through this device carries aline's bearer token and a proof header.
  SignedInDevice aline{service, "aline", password};

  // Returns the "id" of the new account; `.at` throws if the control answer has none, which fails
  // the fixture during construction.
  std::string createAccount(const std::string& name) {
    return service.controlPost("/_test/accounts", {{"username", name}, {"password", password}}).at("id");
  }

  // bruno (or another account) acting through the test control.
  json act(const std::string& as, const std::string& action, json body = json::object()) {
    // "as" and "action" are written last, so they replace any keys of those names the caller put
    // in the body.
    body["as"] = as;
    body["action"] = action;
    // As TheTestControlRefusesWhatItCannotDo shows, a refused action surfaces as
    // std::runtime_error from controlPost, which the block test relies on with EXPECT_THROW.
    return service.controlPost("/_test/social/act", body);
  }

  // A non-200 answer is recorded as a failure, but the body is still returned, so a later `.at` on
  // it may throw.
  json social() {
    const auto answer = aline.get("/social");
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body;
  }

  // aline's entry for `id` in "/social", null when none.
  json friendEntry(const std::string& id) {
    // Each call fetches "/social" again, so the entry reflects every action taken before it.
    const json state = social();
    for (const auto& entry : state.at("friends")) {
      if (entry.at("id") == id) return entry;
    }
    return nullptr;
  }
};

// For each route, builds the valid headers and then six header sets that each lack or spoil one
// part. Each set must yield 401 with the matching code and a non-empty message.
TEST_F(SocialRoutes, EveryRouteNeedsTheSessionAndAProofOfItsDevice) {
  // chloe's device makes proofs that are well formed but belong to another device than aline's
  // token.
  createAccount("chloe");
  SignedInDevice chloe{service, "chloe", password};
  struct Route {
    std::string method;
    std::string path;
    json body;
  };
  // The POST bodies would change state if accepted; the checks after the loop confirm that none
  // did.
  const Route routes[] = {
      {"GET", "/social", nullptr},
      {"GET", "/friends", nullptr},
      {"GET", "/challenges", nullptr},
      {"POST", "/social/presence", {{"clientId", "abc"}, {"status", "online"}, {"inGame", false}}},
      {"POST", "/friends/request", {{"username", "bruno"}}},
      {"POST", "/friends/respond", {{"userId", brunoId}, {"accept", true}}},
      {"POST", "/social/remove-friend", {{"friendId", brunoId}}},
      {"POST", "/social/block", {{"friendId", brunoId}}},
  };
  for (const auto& route : routes) {
    // GET routes send an empty body, and the proof is computed over exactly this string.
    const std::string body = route.body.is_null() ? "" : route.body.dump();
    // Only the proof from these headers is reused, paired with a token the service does not know.
    const auto headers = aline.headers(route.method, route.path, body);
    const std::string bearer = "Bearer " + aline.token();
    struct Refusal {
      const char* what;
      SignedInDevice::Headers headers;
      const char* code;
    };
    // An unknown token gives "unauthorized" even with a valid proof, while a known token with an
    // absent or mismatched proof gives "invalid_proof". The last two cases show that the proof
    // covers the path and every byte of the body, since one trailing space is enough.
    const Refusal refusals[] = {
        {"nothing", {}, "unauthorized"},
        {"unknown token", {{"Authorization", "Bearer inconnu"}, {"X-Quarrion-Proof", headers.find("X-Quarrion-Proof")->second}},
         "unauthorized"},
        {"no proof", {{"Authorization", bearer}}, "invalid_proof"},
        {"another device's proof", {{"Authorization", bearer}, {"X-Quarrion-Proof", chloe.proof(route.method, route.path, body, aline.token())}},
         "invalid_proof"},
        {"a proof of another path", {{"Authorization", bearer}, {"X-Quarrion-Proof", aline.proof(route.method, "/me", body, aline.token())}},
         "invalid_proof"},
        {"a proof of another body", {{"Authorization", bearer}, {"X-Quarrion-Proof", aline.proof(route.method, route.path, body + " ", aline.token())}},
         "invalid_proof"},
    };
    for (const auto& refusal : refusals) {
      // The real body is sent, so only the headers differ from a valid request.
      const auto answer = aline.send(route.method, route.path, body, refusal.headers);
      EXPECT_EQ(answer.status, 401) << route.path << ", " << refusal.what;
      EXPECT_EQ(answer.body.value("error", ""), refusal.code) << route.path << ", " << refusal.what;
      EXPECT_TRUE(answer.body.value("message", "").size() > 0) << route.path << ", " << refusal.what;
    }
  }
  // None of those did anything.
  EXPECT_EQ(act("bruno", "overview").at("incoming"), json::array());
  // Along with bruno having no incoming request, aline has none outgoing: the refused friend
  // requests left nothing behind.
  EXPECT_EQ(social().at("outgoing"), json::array());
}

// Request, acceptance through the control, then presence changes and messages seen from aline's
// side.
TEST_F(SocialRoutes, AnAcceptedRequestListsTheFriendWithPresenceAndUnreadMessages) {
  ASSERT_EQ(aline.post("/friends/request", {{"username", "bruno"}}).status, 200);
  // Outgoing entries carry only id and username.
  EXPECT_EQ(social().at("outgoing"), json::array({{{"id", brunoId}, {"username", "bruno"}}}));
  EXPECT_EQ(act("bruno", "overview").at("incoming"), json::array({{{"id", alineId}, {"username", "aline"}}}));
  // bruno answers by aline's username, while the public respond route takes a user id.
  act("bruno", "respond", {{"username", "aline"}, {"accept", true}});

  const json initial = social();
  EXPECT_EQ(initial.at("outgoing"), json::array());
  EXPECT_EQ(initial.at("incoming"), json::array());
  EXPECT_EQ(initial.at("unread"), 0);
  EXPECT_EQ(initial.at("status"), "online");
  // Before bruno sends any presence, he is listed offline, not in game, with no unread messages
  // and an empty avatar.
  EXPECT_EQ(initial.at("friends"), json::array({{{"id", brunoId},
                                                 {"username", "bruno"},
                                                 {"online", false},
                                                 {"inGame", false},
                                                 {"status", "offline"},
                                                 {"unread", 0},
                                                 {"avatar", ""}}}));
  struct Step {
    json presence;
    bool online;
    bool inGame;
    const char* status;
  };
  // "invisible" reaches friends as offline and not in game even when inGame is true. A step
  // without inGame reads false, even right after a step that set it.
  const Step steps[] = {
      {{{"status", "online"}}, true, false, "online"},
      {{{"status", "busy"}, {"inGame", true}}, true, true, "busy"},
      {{{"status", "invisible"}, {"inGame", true}}, false, false, "offline"},
      {{{"status", "away"}}, true, false, "away"},
      {{{"status", "offline"}}, false, false, "offline"},
  };
  for (const auto& step : steps) {
    // Each step replaces bruno's whole presence before the entry is read again.
    act("bruno", "presence", step.presence);
    const json entry = friendEntry(brunoId);
    EXPECT_EQ(entry.at("online"), step.online) << step.presence.dump();
    EXPECT_EQ(entry.at("inGame"), step.inGame) << step.presence.dump();
    EXPECT_EQ(entry.at("status"), step.status) << step.presence.dump();
  }

  act("bruno", "message", {{"username", "aline"}, {"text", "Salut !"}, {"clientId", "c1"}});
  act("bruno", "message", {{"username", "aline"}, {"text", "Salut !"}, {"clientId", "c1"}});  // the same one again
  // This send has no clientId; the answer holds the stored message with the sender and recipient
  // ids.
  const json sent = act("bruno", "message", {{"username", "aline"}, {"text", "Tu joues ?"}});
  EXPECT_EQ(sent.at("message").at("recipient"), alineId);
  EXPECT_EQ(sent.at("message").at("sender"), brunoId);
  EXPECT_EQ(sent.at("message").at("text"), "Tu joues ?");
  // Three sends but two messages: the repeated clientId "c1" is stored once, so unread is 2 in
  // bruno's entry and in the total.
  EXPECT_EQ(friendEntry(brunoId).at("unread"), 2);
  EXPECT_EQ(social().at("unread"), 2);
  // "/friends" lists the same friend, and "/challenges" answers with this session.
  EXPECT_EQ(aline.get("/friends").body.at("friends").at(0).at("username"), "bruno");
  EXPECT_EQ(aline.get("/challenges").status, 200);
}

// Only setStatus true changes the stored status. setStatus false, or no setStatus at all even with
// "offline", leaves "busy" in place.
TEST_F(SocialRoutes, OwnPresenceStatusIsKeptOnlyWhenChosen) {
  const auto presence = [&](json body) {
    // Every call uses the same client id, so each one updates the same launcher's presence.
    body["clientId"] = "launcher-1";
    return aline.post("/social/presence", body).status;
  };
  ASSERT_EQ(presence({{"status", "busy"}, {"inGame", false}, {"setStatus", true}}), 200);
  EXPECT_EQ(social().at("status"), "busy");
  ASSERT_EQ(presence({{"status", "online"}, {"inGame", true}, {"setStatus", false}}), 200);
  EXPECT_EQ(social().at("status"), "busy");
  ASSERT_EQ(presence({{"status", "offline"}, {"inGame", false}}), 200);  // leaving the launcher
  EXPECT_EQ(social().at("status"), "busy");
}

TEST_F(SocialRoutes, ABlockHidesPresenceBothWaysAndRefusesRequestsAndMessages) {
  // "befriend" makes them friends directly, with no request step.
  act("bruno", "befriend", {{"username", "aline"}});
  act("bruno", "presence", {{"status", "online"}});
  // aline goes in game so that bruno's overview can be checked for inGame before the block.
  ASSERT_EQ(aline.post("/social/presence", {{"clientId", "l1"}, {"status", "online"}, {"inGame", true}}).status, 200);
  ASSERT_EQ(friendEntry(brunoId).at("online"), true);
  ASSERT_EQ(act("bruno", "overview").at("friends").at(0).at("inGame"), true);

  const auto blocked = aline.post("/social/block", {{"friendId", brunoId}});
  EXPECT_EQ(blocked.status, 200) << blocked.body.dump();
  // After aline blocks, neither side lists the other as a friend.
  EXPECT_EQ(social().at("friends"), json::array());
  EXPECT_EQ(act("bruno", "overview").at("friends"), json::array());
  // The blocked account can no longer request, message or befriend through the control; each
  // refusal throws.
  EXPECT_THROW(act("bruno", "request", {{"username", "aline"}}), std::runtime_error);
  EXPECT_THROW(act("bruno", "message", {{"username", "aline"}, {"text", "Pourquoi ?"}}), std::runtime_error);
  EXPECT_THROW(act("bruno", "befriend", {{"username", "aline"}}), std::runtime_error);
  const auto asking = aline.post("/friends/request", {{"username", "bruno"}});
  // A request from the blocking side is refused too: 403 with "blocked".
  EXPECT_EQ(asking.status, 403);
  EXPECT_EQ(asking.body.value("error", ""), "blocked");
  // The refused request left no incoming entry for bruno.
  EXPECT_EQ(act("bruno", "overview").at("incoming"), json::array());
}

TEST_F(SocialRoutes, RefusedRequestsSayWhyWithSoundStatuses) {
  act("bruno", "befriend", {{"username", "aline"}});
  // A 24-character id that the routes accept as well formed (404, not 400) yet that matches no
  // account, unlike "BRUNO" and "../../x", which are rejected as malformed.
  const std::string unknownId(24, 'f');
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
    const char* code;
  };
  // Statuses follow a pattern: 404 for an unknown target, 400 for malformed input or one's own
  // account, 409 for an existing friendship, and 413 for a 70000-character name, whose body
  // exceeds the size limit.
  const Case cases[] = {
      {"unknown name", "/friends/request", R"({"username":"personne"})", 404, "unknown_user"},
      {"own name", "/friends/request", R"({"username":"aline"})", 400, "self"},
      {"already friends", "/friends/request", R"({"username":"bruno"})", 409, "already_friends"},
      {"name too long", "/friends/request", json{{"username", std::string(65, 'x')}}.dump(), 400, "invalid_request"},
      {"name missing", "/friends/request", "{}", 400, "invalid_request"},
      {"name not text", "/friends/request", R"({"username":42})", 400, "invalid_request"},
      {"not JSON", "/friends/request", "{\"username\":", 400, "invalid_request"},
      {"not an object", "/friends/request", "[]", 400, "invalid_request"},
      {"body too large", "/friends/request", json{{"username", std::string(70000, 'x')}}.dump(), 413, "too_large"},
      {"no such request", "/friends/respond", json{{"userId", brunoId}, {"accept", true}}.dump(), 404, "unknown_request"},
      {"accept not a boolean", "/friends/respond", json{{"userId", brunoId}, {"accept", "oui"}}.dump(), 400, "invalid_request"},
      {"malformed user id", "/friends/respond", R"({"userId":"../../x","accept":true})", 400, "invalid_request"},
      {"not a friend", "/social/remove-friend", json{{"friendId", unknownId}}.dump(), 404, "not_friends"},
      {"malformed friend id", "/social/remove-friend", R"({"friendId":"BRUNO"})", 400, "invalid_request"},
      {"block nobody", "/social/block", json{{"friendId", unknownId}}.dump(), 404, "unknown_user"},
      {"block oneself", "/social/block", json{{"friendId", alineId}}.dump(), 400, "self"},
      {"unknown status", "/social/presence", R"({"clientId":"l1","status":"asleep"})", 400, "invalid_status"},
      {"client id with a slash", "/social/presence", R"({"clientId":"a/b","status":"online"})", 400, "invalid_request"},
      {"client id too long", "/social/presence", json{{"clientId", std::string(129, 'a')}, {"status", "online"}}.dump(), 400,
       "invalid_request"},
      {"in game not a boolean", "/social/presence", R"({"clientId":"l1","status":"online","inGame":1})", 400,
       "invalid_request"},
  };
  for (const auto& c : cases) {
    // Raw strings are sent so that malformed JSON reaches the service. The headers are valid for
    // that exact body, so only the content is judged.
    const auto answer = aline.send("POST", c.path, c.body, aline.headers("POST", c.path, c.body));
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body.value("error", ""), c.code) << c.what;
    EXPECT_FALSE(answer.body.value("message", "").empty()) << c.what;
  }
  // None of the refused calls undid the friendship set up at the start.
  EXPECT_EQ(friendEntry(brunoId).at("username"), "bruno");  // nothing changed
}

TEST_F(SocialRoutes, RequestsAnswersAndRemoval) {
  createAccount("chloe");
  act("bruno", "request", {{"username", "aline"}});
  act("chloe", "request", {{"username", "aline"}});
  EXPECT_EQ(social().at("incoming").size(), 2u);
  const json incoming = social().at("incoming");
  // The order of "incoming" is not relied on; chloe's id is picked by username.
  const std::string chloeId = incoming.at(0).at("username") == "chloe" ? incoming.at(0).at("id") : incoming.at(1).at("id");
  EXPECT_EQ(aline.post("/friends/respond", {{"userId", brunoId}, {"accept", true}}).status, 200);
  // Refusing also answers 200; the check below shows the request is gone from chloe's side as
  // well.
  EXPECT_EQ(aline.post("/friends/respond", {{"userId", chloeId}, {"accept", false}}).status, 200);
  const json after = social();
  EXPECT_EQ(after.at("incoming"), json::array());
  ASSERT_EQ(after.at("friends").size(), 1u);
  EXPECT_EQ(after.at("friends").at(0).at("id"), brunoId);
  EXPECT_EQ(act("chloe", "overview").at("outgoing"), json::array());  // refused: gone on both sides
  EXPECT_EQ(act("bruno", "overview").at("friends").at(0).at("id"), alineId);

  // After the removal, the friendship is gone from both sides.
  EXPECT_EQ(aline.post("/social/remove-friend", {{"friendId", brunoId}}).status, 200);
  EXPECT_EQ(social().at("friends"), json::array());
  EXPECT_EQ(act("bruno", "overview").at("friends"), json::array());
  // Removed, not blocked: bruno may ask again.
  act("bruno", "request", {{"username", "aline"}});
  // bruno's renewed request shows up as incoming for aline.
  EXPECT_EQ(social().at("incoming").at(0).at("username"), "bruno");
}

// After logout, the same token is refused on every route, including "/me".
TEST_F(SocialRoutes, SigningOutEndsTheSession) {
  ASSERT_EQ(aline.get("/social").status, 200);
  // Logout is itself a signed request made with the session it ends.
  ASSERT_EQ(aline.post("/accounts/logout", json::object()).status, 200);
  for (const char* path : {"/social", "/friends", "/me"}) {
    const auto answer = aline.get(path);
    EXPECT_EQ(answer.status, 401) << path;
    EXPECT_EQ(answer.body.value("error", ""), "unauthorized") << path;
  }
}

TEST_F(SocialRoutes, TheTestControlRefusesWhatItCannotDo) {
  // True only when controlPost throws std::runtime_error; other exceptions propagate and fail the
  // test.
  const auto refused = [&](const json& body) {
    try {
      service.controlPost("/_test/social/act", body);
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  };
  // The cases: unknown actor, unknown action, answering a request that does not exist, messaging a
  // non-friend, and befriending oneself.
  EXPECT_TRUE(refused({{"as", "personne"}, {"action", "overview"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "danser"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "respond"}, {"username", "personne"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "message"}, {"username", "aline"}, {"text", "pas amis"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "befriend"}, {"username", "bruno"}}));
}

}  // namespace
}  // namespace oravel::service
