// The social routes through the running service: a signed-in device on one side, the test
// control playing the other account.
#include <gtest/gtest.h>

#include "tests/support/postgres_cluster.h"
#include "tests/support/signed_in_device.h"
#include "tests/support/test_service.h"

namespace oravel::service {
namespace {

using nlohmann::json;
using testing::SignedInDevice;

// Every account created by the fixture uses this password.
constexpr const char* password = "mot de passe de test";

// Every case runs with the service on each store: SQLite files and a PostgreSQL database.
class SocialRoutes : public ::testing::TestWithParam<testing::StoreBackend> {
 protected:
  // The service starts on the store named by the test parameter.
  testing::TestService service{testing::TestService::Transport::plainHttp, true, testing::databaseArguments(GetParam())};
  // Members are initialised in declaration order, so both accounts exist before aline's device
  // signs in.
  std::string alineId = createAccount("aline");
  std::string brunoId = createAccount("bruno");
  SignedInDevice aline{service, "aline", password};

  std::string createAccount(const std::string& name) {
    return service.controlPost("/_test/accounts", {{"username", name}, {"password", password}}).at("id");
  }

  // bruno (or another account) acting through the test control.
  json act(const std::string& as, const std::string& action, json body = json::object()) {
    body["as"] = as;
    body["action"] = action;
    return service.controlPost("/_test/social/act", body);
  }

  json social() {
    const auto answer = aline.get("/social");
    // EXPECT rather than ASSERT, so the body is still returned to the caller after a failure.
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return answer.body;
  }

  // aline's entry for `id` in "/social", null when none.
  json friendEntry(const std::string& id) {
    const json state = social();
    for (const auto& entry : state.at("friends")) {
      if (entry.at("id") == id) return entry;
    }
    return nullptr;
  }
};

// Runs every route against six refused credential sets. Each must give 401 with its error code and
// a non-empty message.
TEST_P(SocialRoutes, EveryRouteNeedsTheSessionAndAProofOfItsDevice) {
  createAccount("chloe");
  SignedInDevice chloe{service, "chloe", password};
  struct Route {
    std::string method;
    std::string path;
    json body;
  };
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
    // Requests without a body carry an empty string, and the proof covers method, path, body and
    // token.
    const std::string body = route.body.is_null() ? "" : route.body.dump();
    const auto headers = aline.headers(route.method, route.path, body);
    const std::string bearer = "Bearer " + aline.token();
    struct Refusal {
      const char* what;
      SignedInDevice::Headers headers;
      const char* code;
    };
    // The first two refusals lack a valid session and give unauthorized. The rest have aline's
    // token with a missing proof, or a proof of another device, another path, or a body with one
    // extra space, and give invalid_proof.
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
      const auto answer = aline.send(route.method, route.path, body, refusal.headers);
      EXPECT_EQ(answer.status, 401) << route.path << ", " << refusal.what;
      EXPECT_EQ(answer.body.value("error", ""), refusal.code) << route.path << ", " << refusal.what;
      EXPECT_TRUE(answer.body.value("message", "").size() > 0) << route.path << ", " << refusal.what;
    }
  }
  // None of those did anything.
  EXPECT_EQ(act("bruno", "overview").at("incoming"), json::array());
  EXPECT_EQ(social().at("outgoing"), json::array());
}

TEST_P(SocialRoutes, AnAcceptedRequestListsTheFriendWithPresenceAndUnreadMessages) {
  ASSERT_EQ(aline.post("/friends/request", {{"username", "bruno"}}).status, 200);
  EXPECT_EQ(social().at("outgoing"), json::array({{{"id", brunoId}, {"username", "bruno"}}}));
  EXPECT_EQ(act("bruno", "overview").at("incoming"), json::array({{{"id", alineId}, {"username", "aline"}}}));
  // The control turns "aline" into the "userId" that respond needs.
  act("bruno", "respond", {{"username", "aline"}, {"accept", true}});

  const json initial = social();
  EXPECT_EQ(initial.at("outgoing"), json::array());
  EXPECT_EQ(initial.at("incoming"), json::array());
  EXPECT_EQ(initial.at("unread"), 0);
  // aline has sent no presence, yet her own status reads "online".
  EXPECT_EQ(initial.at("status"), "online");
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
  // "invisible" shows bruno as offline and not in game even with inGame true, and "offline" does
  // the same.
  const Step steps[] = {
      {{{"status", "online"}}, true, false, "online"},
      {{{"status", "busy"}, {"inGame", true}}, true, true, "busy"},
      {{{"status", "invisible"}, {"inGame", true}}, false, false, "offline"},
      {{{"status", "away"}}, true, false, "away"},
      {{{"status", "offline"}}, false, false, "offline"},
  };
  for (const auto& step : steps) {
    // Through the control, each step gets the default client id and a setStatus of true unless the
    // status is offline.
    act("bruno", "presence", step.presence);
    const json entry = friendEntry(brunoId);
    EXPECT_EQ(entry.at("online"), step.online) << step.presence.dump();
    EXPECT_EQ(entry.at("inGame"), step.inGame) << step.presence.dump();
    EXPECT_EQ(entry.at("status"), step.status) << step.presence.dump();
  }

  act("bruno", "message", {{"username", "aline"}, {"text", "Salut !"}, {"clientId", "c1"}});
  // Repeating client id "c1" stores nothing new, so the unread count below is 2: "Salut !" once
  // and "Tu joues ?".
  act("bruno", "message", {{"username", "aline"}, {"text", "Salut !"}, {"clientId", "c1"}});  // the same one again
  const json sent = act("bruno", "message", {{"username", "aline"}, {"text", "Tu joues ?"}});
  EXPECT_EQ(sent.at("message").at("recipient"), alineId);
  EXPECT_EQ(sent.at("message").at("sender"), brunoId);
  EXPECT_EQ(sent.at("message").at("text"), "Tu joues ?");
  EXPECT_EQ(friendEntry(brunoId).at("unread"), 2);
  EXPECT_EQ(social().at("unread"), 2);
  EXPECT_EQ(aline.get("/friends").body.at("friends").at(0).at("username"), "bruno");
  EXPECT_EQ(aline.get("/challenges").status, 200);
}

TEST_P(SocialRoutes, OwnPresenceStatusIsKeptOnlyWhenChosen) {
  const auto presence = [&](json body) {
    body["clientId"] = "launcher-1";
    return aline.post("/social/presence", body).status;
  };
  ASSERT_EQ(presence({{"status", "busy"}, {"inGame", false}, {"setStatus", true}}), 200);
  EXPECT_EQ(social().at("status"), "busy");
  // With setStatus false, the update changes presence but keeps the chosen "busy".
  ASSERT_EQ(presence({{"status", "online"}, {"inGame", true}, {"setStatus", false}}), 200);
  EXPECT_EQ(social().at("status"), "busy");
  // setStatus is absent and defaults to false in the action, so "busy" is kept.
  ASSERT_EQ(presence({{"status", "offline"}, {"inGame", false}}), 200);  // leaving the launcher
  EXPECT_EQ(social().at("status"), "busy");
}

TEST_P(SocialRoutes, ABlockHidesPresenceBothWaysAndRefusesRequestsAndMessages) {
  act("bruno", "befriend", {{"username", "aline"}});
  act("bruno", "presence", {{"status", "online"}});
  // inGame true here is what bruno's overview reads below.
  ASSERT_EQ(aline.post("/social/presence", {{"clientId", "l1"}, {"status", "online"}, {"inGame", true}}).status, 200);
  ASSERT_EQ(friendEntry(brunoId).at("online"), true);
  ASSERT_EQ(act("bruno", "overview").at("friends").at(0).at("inGame"), true);

  const auto blocked = aline.post("/social/block", {{"friendId", brunoId}});
  EXPECT_EQ(blocked.status, 200) << blocked.body.dump();
  EXPECT_EQ(social().at("friends"), json::array());
  EXPECT_EQ(act("bruno", "overview").at("friends"), json::array());
  // Each of bruno's attempts toward the account that blocked him is refused.
  EXPECT_THROW(act("bruno", "request", {{"username", "aline"}}), std::runtime_error);
  EXPECT_THROW(act("bruno", "message", {{"username", "aline"}, {"text", "Pourquoi ?"}}), std::runtime_error);
  EXPECT_THROW(act("bruno", "befriend", {{"username", "aline"}}), std::runtime_error);
  // The one who blocked cannot ask either: 403 blocked.
  const auto asking = aline.post("/friends/request", {{"username", "bruno"}});
  EXPECT_EQ(asking.status, 403);
  EXPECT_EQ(asking.body.value("error", ""), "blocked");
  EXPECT_EQ(act("bruno", "overview").at("incoming"), json::array());
}

TEST_P(SocialRoutes, RefusedRequestsSayWhyWithSoundStatuses) {
  act("bruno", "befriend", {{"username", "aline"}});
  // A well-formed id that names no account.
  const std::string unknownId(24, 'f');
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
    const char* code;
  };
  // remove-friend with an unknown id gives not_friends, while block with one gives unknown_user,
  // because only block and befriend check that the account exists. A body over the route's limit
  // gives 413 too_large before any member is read. A nesting depth past the parser's limit gives
  // 400. A presence body without inGame fails only on its status or client id.
  const Case cases[] = {
      {"unknown name", "/friends/request", R"({"username":"personne"})", 404, "unknown_user"},
      {"own name", "/friends/request", R"({"username":"aline"})", 400, "self"},
      {"already friends", "/friends/request", R"({"username":"bruno"})", 409, "already_friends"},
      {"name too long", "/friends/request", json{{"username", std::string(65, 'x')}}.dump(), 400, "invalid_request"},
      {"name missing", "/friends/request", "{}", 400, "invalid_request"},
      {"name not text", "/friends/request", R"({"username":42})", 400, "invalid_request"},
      {"not JSON", "/friends/request", "{\"username\":", 400, "invalid_request"},
      {"not an object", "/friends/request", "[]", 400, "invalid_request"},
      {"nested past the depth limit", "/friends/request",
       R"({"username":"bruno","x":)" + std::string(30000, '[') + std::string(30000, ']') + "}", 400, "invalid_request"},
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
    const auto answer = aline.send("POST", c.path, c.body, aline.headers("POST", c.path, c.body));
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body.value("error", ""), c.code) << c.what;
    EXPECT_FALSE(answer.body.value("message", "").empty()) << c.what;
  }
  // Every case was refused, so the friendship is intact.
  EXPECT_EQ(friendEntry(brunoId).at("username"), "bruno");  // nothing changed
}

TEST_P(SocialRoutes, RequestsAnswersAndRemoval) {
  createAccount("chloe");
  act("bruno", "request", {{"username", "aline"}});
  act("chloe", "request", {{"username", "aline"}});
  EXPECT_EQ(social().at("incoming").size(), 2u);
  const json incoming = social().at("incoming");
  // Incoming requests are not assumed to be in any order, so chloe's id is found by her name.
  const std::string chloeId = incoming.at(0).at("username") == "chloe" ? incoming.at(0).at("id") : incoming.at(1).at("id");
  EXPECT_EQ(aline.post("/friends/respond", {{"userId", brunoId}, {"accept", true}}).status, 200);
  EXPECT_EQ(aline.post("/friends/respond", {{"userId", chloeId}, {"accept", false}}).status, 200);
  const json after = social();
  EXPECT_EQ(after.at("incoming"), json::array());
  ASSERT_EQ(after.at("friends").size(), 1u);
  EXPECT_EQ(after.at("friends").at(0).at("id"), brunoId);
  // A refused request disappears from the requester's outgoing list too.
  EXPECT_EQ(act("chloe", "overview").at("outgoing"), json::array());  // refused: gone on both sides
  EXPECT_EQ(act("bruno", "overview").at("friends").at(0).at("id"), alineId);

  EXPECT_EQ(aline.post("/social/remove-friend", {{"friendId", brunoId}}).status, 200);
  EXPECT_EQ(social().at("friends"), json::array());
  EXPECT_EQ(act("bruno", "overview").at("friends"), json::array());
  // Removed, not blocked: bruno may ask again.
  act("bruno", "request", {{"username", "aline"}});
  EXPECT_EQ(social().at("incoming").at(0).at("username"), "bruno");
}

// After logout, the old token is refused on every route, including "/me".
TEST_P(SocialRoutes, SigningOutEndsTheSession) {
  ASSERT_EQ(aline.get("/social").status, 200);
  ASSERT_EQ(aline.post("/accounts/logout", json::object()).status, 200);
  for (const char* path : {"/social", "/friends", "/me"}) {
    const auto answer = aline.get(path);
    EXPECT_EQ(answer.status, 401) << path;
    EXPECT_EQ(answer.body.value("error", ""), "unauthorized") << path;
  }
}

TEST_P(SocialRoutes, TheTestControlRefusesWhatItCannotDo) {
  const auto refused = [&](const json& body) {
    try {
      service.controlPost("/_test/social/act", body);
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  };
  // The control refuses an unknown "as", an unknown action, an unknown username, a message to
  // someone who is not a friend, and befriending oneself.
  EXPECT_TRUE(refused({{"as", "personne"}, {"action", "overview"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "danser"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "respond"}, {"username", "personne"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "message"}, {"username", "aline"}, {"text", "pas amis"}}));
  EXPECT_TRUE(refused({{"as", "bruno"}, {"action", "befriend"}, {"username", "bruno"}}));
}

TEST_P(SocialRoutes, ConversationsSendReadAndTypeBetweenFriendsOnly) {
  act("bruno", "befriend", {{"username", "aline"}});
  const std::string path = "/social/conversations/" + brunoId;
  const json first = act("bruno", "message", {{"username", "aline"}, {"text", "Salut"}}).at("message");
  const json second = act("bruno", "message", {{"username", "aline"}, {"text", "Tu es là ?"}}).at("message");

  const auto sent = aline.post(path, {{"clientId", "c-1"}, {"text", "Oui !"}});
  ASSERT_EQ(sent.status, 200) << sent.body.dump();
  const json mine = sent.body.at("message");
  EXPECT_EQ(mine.at("recipient"), brunoId);
  EXPECT_EQ(mine.at("sender"), alineId);
  EXPECT_EQ(mine.at("client_id"), "c-1");
  EXPECT_EQ(mine.at("text"), "Oui !");
  EXPECT_TRUE(mine.at("created").is_number());
  // Resending client id "c-1" returns the stored message's id instead of creating a second
  // message.
  EXPECT_EQ(aline.post(path, {{"clientId", "c-1"}, {"text", "Oui !"}}).body.at("message").at("id"), mine.at("id"));

  const json page = aline.get(path).body;
  // A page is oldest first: bruno's two messages, then aline's.
  ASSERT_EQ(page.at("messages").size(), 3u);
  EXPECT_EQ(page.at("messages").at(0), first);
  EXPECT_EQ(page.at("messages").at(2).at("id"), mine.at("id"));
  EXPECT_EQ(page.at("more"), false);
  EXPECT_EQ(page.at("typing"), false);
  // readCursor is the other side's read position; it becomes mine's id only after bruno reads
  // below.
  EXPECT_EQ(page.at("readCursor"), 0);
  // after=first gives second and mine, and before=second gives first alone.
  const json newer = aline.get(path + "?after=" + std::to_string(first.at("id").get<std::int64_t>())).body;
  ASSERT_EQ(newer.at("messages").size(), 2u);
  EXPECT_EQ(newer.at("messages").at(0), second);
  const json older = aline.get(path + "?before=" + std::to_string(second.at("id").get<std::int64_t>())).body;
  EXPECT_EQ(older.at("messages"), json::array({first}));

  act("bruno", "typing", {{"username", "aline"}, {"typing", true}});
  EXPECT_EQ(aline.get(path).body.at("typing"), true);
  act("bruno", "typing", {{"username", "aline"}, {"typing", false}});
  EXPECT_EQ(aline.get(path).body.at("typing"), false);

  EXPECT_EQ(friendEntry(brunoId).at("unread"), 2);
  // Reading up to `first` leaves `second` unread, so the count drops from 2 to 1.
  ASSERT_EQ(aline.post(path + "/read", {{"cursor", first.at("id")}}).status, 200);
  EXPECT_EQ(friendEntry(brunoId).at("unread"), 1);
  act("bruno", "read", {{"username", "aline"}, {"cursor", mine.at("id")}});
  EXPECT_EQ(aline.get(path).body.at("readCursor"), mine.at("id"));
  // With no "after", the control asks after 0 and gets all three messages.
  EXPECT_EQ(act("bruno", "conversation", {{"username", "aline"}}).at("messages").size(), 3u);

  const std::string chloeId = createAccount("chloe");
  std::string longest;
  // 2000 two-byte "é" and 2000 four-byte emoji make 12000 bytes, which the action counts as 4000
  // characters, exactly the limit.
  for (int i = 0; i < 4000; ++i) longest += i % 2 == 0 ? "é" : "😀";  // 4000 characters, 12000 bytes
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
    const char* code;
  };
  // Reusing "c-1" toward chloe gives not_friends, not client_id_reused. The path segment "bruno"
  // reaches the action, which refuses it as malformed. after=-1 fails the digit check.
  const Case cases[] = {
      {"4000 characters", "POST", path, json{{"clientId", "c-2"}, {"text", longest}}.dump(), 200, ""},
      {"4001 characters", "POST", path, json{{"clientId", "c-3"}, {"text", longest + "a"}}.dump(), 413, "message_too_long"},
      {"blank", "POST", path, json{{"clientId", "c-4"}, {"text", " \n\t "}}.dump(), 400, "empty_message"},
      {"no client id", "POST", path, json{{"text", "x"}}.dump(), 400, "invalid_request"},
      {"unknown image", "POST", path, json{{"clientId", "c-5"}, {"text", "x"}, {"imageId", "abc"}}.dump(), 404, "unknown_image"},
      {"client id reused elsewhere", "POST", "/social/conversations/" + chloeId,
       json{{"clientId", "c-1"}, {"text", "x"}}.dump(), 404, "not_friends"},
      {"not a friend", "GET", "/social/conversations/" + chloeId, "", 404, "not_friends"},
      {"malformed friend id", "GET", "/social/conversations/bruno", "", 400, "invalid_request"},
      {"after and before", "GET", path + "?after=1&before=2", "", 400, "invalid_request"},
      {"after not a number", "GET", path + "?after=-1", "", 400, "invalid_request"},
      {"typing not a boolean", "POST", path + "/typing", R"({"typing":"oui"})", 400, "invalid_request"},
      {"negative cursor", "POST", path + "/read", R"({"cursor":-4})", 400, "invalid_request"},
      {"cursor not a number", "POST", path + "/read", R"({"cursor":"12"})", 400, "invalid_request"},
      {"typing to a stranger", "POST", "/social/conversations/" + chloeId + "/typing", R"({"typing":true})", 404, "not_friends"},
  };
  for (const auto& c : cases) {
    const auto answer = aline.send(c.method, c.path, c.body, aline.headers(c.method, c.path, c.body));
    EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.body.dump();
    if (c.status != 200) {
      EXPECT_EQ(answer.body.value("error", ""), c.code) << c.what;
    }
  }

  // Blocking bruno closes the conversation itself, answering 403 rather than not_friends.
  aline.post("/social/block", {{"friendId", brunoId}});
  const auto afterBlock = aline.get(path);
  EXPECT_EQ(afterBlock.status, 403);
  EXPECT_EQ(afterBlock.body.value("error", ""), "blocked");
}

// Bytes that begin like a picture of the kind.
std::string pictureBytes(const std::string& kind, std::size_t size) {
  // The kind's signature, padded with 'p' up to `size`; a size shorter than the signature cuts it.
  // Any other kind gets a GIF header, which the service does not accept.
  std::string bytes = kind == "png"    ? std::string("\x89PNG\r\n\x1a\n", 8)
                      : kind == "jpeg" ? std::string("\xFF\xD8\xFF\xE0")
                      : kind == "webp" ? std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)
                                       : std::string("GIF89a");
  bytes.resize(size, 'p');
  return bytes;
}

// Standard Base64 with "=" padding, written apart from the service's encoder so the two are
// compared. For example, 5000 bytes make 1666 full groups and two bytes left over, giving 6664
// characters ending in one "=".
std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) text += alphabet[(n >> shift) & 0x3F];
  }
  // One byte left over gives two characters and "==". Two bytes left over give three characters
  // and "=".
  if (i + 1 == bytes.size()) {
    const auto n = static_cast<unsigned char>(bytes[i]) << 16;
    text += std::string{alphabet[(n >> 18) & 0x3F], alphabet[(n >> 12) & 0x3F], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    text += std::string{alphabet[(n >> 18) & 0x3F], alphabet[(n >> 12) & 0x3F], alphabet[(n >> 6) & 0x3F], '='};
  }
  return text;
}

TEST_P(SocialRoutes, PicturesReachOnlyTheirConversationAndAvatarsOnlyFriends) {
  createAccount("chloe");
  act("bruno", "befriend", {{"username", "aline"}});
  act("chloe", "befriend", {{"username", "aline"}});
  SignedInDevice bruno{service, "bruno", password};
  SignedInDevice chloe{service, "chloe", password};

  const std::string photo = pictureBytes("jpeg", 5000);
  // The friendId ties the picture to aline and bruno's conversation.
  const auto uploaded = aline.post("/social/media", {{"image", base64(photo)}, {"friendId", brunoId}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.body.dump();
  const std::string photoId = uploaded.body.at("id");
  // Not yet sent: only its owner sees it.
  EXPECT_EQ(aline.get("/social/media/" + photoId).body.value("image", ""), base64(photo));
  // Before the picture is sent, only its uploader can read it, so bruno gets 404.
  EXPECT_EQ(bruno.get("/social/media/" + photoId).status, 404);
  // Meant for bruno's conversation only.
  const auto elsewhere = aline.post("/social/conversations/" + chloe.get("/me").body.at("user").at("id").get<std::string>(),
                                    {{"clientId", "p0"}, {"text", ""}, {"imageId", photoId}});
  EXPECT_EQ(elsewhere.status, 404);
  EXPECT_EQ(elsewhere.body.value("error", ""), "unknown_image");
  // Text " " counts as blank, but the image makes the message acceptable.
  const auto sent = aline.post("/social/conversations/" + brunoId, {{"clientId", "p1"}, {"text", " "}, {"imageId", photoId}});
  ASSERT_EQ(sent.status, 200) << sent.body.dump();
  EXPECT_EQ(sent.body.at("message").at("image_id"), photoId);
  EXPECT_EQ(bruno.get("/social/media/" + photoId).body.value("image", ""), base64(photo));
  EXPECT_EQ(chloe.get("/social/media/" + photoId).status, 404);

  const std::string face = pictureBytes("png", 300);
  // Without a friendId, the picture stays hidden from friends until it becomes an avatar.
  const std::string faceId = aline.post("/social/media", {{"image", base64(face)}}).body.at("id");
  EXPECT_EQ(chloe.get("/social/media/" + faceId).status, 404);
  const auto avatar = aline.send("PUT", "/social/avatar", json{{"imageId", faceId}}.dump(),
                                 aline.headers("PUT", "/social/avatar", json{{"imageId", faceId}}.dump()));
  ASSERT_EQ(avatar.status, 200) << avatar.body.dump();
  EXPECT_EQ(avatar.body, json({{"avatar", faceId}}));
  EXPECT_EQ(aline.get("/me").body.at("user").at("avatar"), faceId);
  EXPECT_EQ(bruno.get("/social").body.at("friends").at(0).at("avatar"), faceId);
  // Once it is aline's avatar, her friend chloe can download it.
  EXPECT_EQ(chloe.get("/social/media/" + faceId).body.value("image", ""), base64(face));
  // A friend no more: the avatar is out of reach.
  aline.post("/social/block", {{"friendId", chloe.get("/me").body.at("user").at("id")}});
  // Blocking chloe ends the friendship, and with it her access to the avatar.
  EXPECT_EQ(chloe.get("/social/media/" + faceId).status, 404);
  // Someone else's picture cannot become one's avatar.
  const std::string putBody = json{{"imageId", photoId}}.dump();
  // bruno can read aline's photo but cannot make it his avatar: 404.
  EXPECT_EQ(bruno.send("PUT", "/social/avatar", putBody, bruno.headers("PUT", "/social/avatar", putBody)).status, 404);
}

TEST_P(SocialRoutes, UploadsAreCheckedBySignatureAndSize) {
  // Exactly maxImageBytes once decoded, which is still accepted.
  const std::string exactly = pictureBytes("png", 2097152);
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* code;
  };
  // An empty image fails boundedText's minimum and gives invalid_request, not invalid_image. "-_"
  // are outside the standard alphabet. bruno is not aline's friend in this test, so the store
  // answers not_friends. Three MiB of 'A' passes the upload route's 2800300-byte body limit and is
  // refused before decoding; its code is not checked.
  const Case cases[] = {
      {"PNG of exactly 2 MiB", json{{"image", base64(exactly)}}.dump(), 200, ""},
      {"WebP", json{{"image", base64(pictureBytes("webp", 64))}}.dump(), 200, ""},
      {"2 MiB and a byte", json{{"image", base64(exactly + "p")}}.dump(), 413, "image_too_large"},
      {"GIF", json{{"image", base64(pictureBytes("gif", 64))}}.dump(), 415, "unsupported_image"},
      {"RIFF but not WebP", json{{"image", base64("RIFF\x10\x00\x00\x00WAVEfmt ")}}.dump(), 415, "unsupported_image"},
      {"empty", R"({"image":""})", 400, "invalid_request"},
      {"not Base64", R"({"image":"iVBORw0K*Gg=="})", 400, "invalid_image"},
      {"URL-safe alphabet", json{{"image", "-_-_"}}.dump(), 400, "invalid_image"},
      {"padding in the middle", R"({"image":"iV==BORw"})", 400, "invalid_image"},
      {"friend id malformed", json{{"image", base64(pictureBytes("png", 64))}, {"friendId", "x"}}.dump(), 400,
       "invalid_request"},
      {"not a friend", json{{"image", base64(pictureBytes("png", 64))}, {"friendId", brunoId}}.dump(), 404, "not_friends"},
      {"body past the upload limit", json{{"image", std::string(3 * 1024 * 1024, 'A')}}.dump(), 413, ""},
  };
  for (const auto& c : cases) {
    const auto answer = aline.send("POST", "/social/media", c.body, aline.headers("POST", "/social/media", c.body));
    EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.body.dump().substr(0, 200);
    // An empty code means only the status is checked.
    if (*c.code != '\0') {
      EXPECT_EQ(answer.body.value("error", ""), c.code) << c.what;
    }
  }
  // Downloads of ids that are not ids, or of nothing, read as missing.
  for (const std::string& id : {std::string("0123"), std::string(32, 'A'), std::string(32, '0'), std::string("..%2F..%2Fsocial.sqlite")}) {
    EXPECT_EQ(aline.get("/social/media/" + id).status, 404) << id;
  }
}

// Each test runs twice, once per store, and is named by backendName.
INSTANTIATE_TEST_SUITE_P(Stores, SocialRoutes,
                         ::testing::Values(testing::StoreBackend::sqlite, testing::StoreBackend::postgres),
                         [](const auto& info) { return testing::backendName(info.param); });

}  // namespace
}  // namespace oravel::service
