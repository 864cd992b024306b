/*
 * Registers the social HTTP routes of the account service, plus a test-only control route, and
 * writes each SocialActions reply as JSON. A handler first authenticates the session and, for
 * routes with a body, parses it with jsonBody. When either step gives nothing, the handler returns
 * without answering itself. Otherwise it calls the action with the session's user id. The picture
 * upload is registered on the `uploads` router and given a larger body limit. The test route names
 * accounts by username, fills in defaults a launcher would send, and passes the result to the same
 * actions.
 */
#include "service/server/social/social_routes.h"

#include <functional>

#include "engine/updates/bounded_json.h"
#include "service/server/accounts/account_request.h"
#include "service/server/accounts/account_crypto.h"
#include "service/server/social/image_data.h"

namespace oravel::service {
namespace {

void answer(httplib::Response& response, const SocialReply& reply) { answerJson(response, reply.status, reply.body); }

using Action = std::function<SocialReply(const std::string& user, const nlohmann::json& body)>;

// A POST of a signed-in session with a JSON object body.
Router::Handler signedInPost(AccountStore& accounts, Action action) {
  // The action is moved into the handler, but the AccountStore is captured by reference, so it
  // must outlive the router.
  return faultable([&accounts, action = std::move(action)](const httplib::Request& request,
                                                            httplib::Response& response, const BodyFaults&) {
    const auto session = authenticate(request, response, accounts);
    if (!session) return;
    // The body is parsed only after authentication succeeds, so an unauthenticated request is
    // refused whatever its body is.
    const auto body = jsonBody(request, response);
    if (!body) return;
    answer(response, action(session->userId, *body));
  });
}

// A GET of a signed-in session.
Router::Handler signedInGet(AccountStore& accounts,
                            std::function<SocialReply(const std::string& user, const httplib::Request&)> action) {
  return faultable([&accounts, action = std::move(action)](const httplib::Request& request,
                                                            httplib::Response& response, const BodyFaults&) {
    const auto session = authenticate(request, response, accounts);
    if (!session) return;
    answer(response, action(session->userId, request));
  });
}

// The action's body with "userId" or "friendId" set to the id of the account named "username".
std::optional<nlohmann::json> withIdOf(AccountStore& accounts, nlohmann::json body, const char* key) {
  // The body is taken by value and returned with the key overwritten by the account's id. An
  // unknown username gives nothing, which `act` answers with 404 unknown_account.
  const auto other = accounts.accountByName(stringMember(body, "username"));
  if (!other) return std::nullopt;
  body[key] = other->id;
  return body;
}

SocialReply act(AccountStore& accounts, SocialActions& actions, const std::string& user,
                const std::string& action, nlohmann::json body) {
  const SocialReply unknown = socialError(404, "unknown_account", "compte inconnu");
  if (action == "overview") return actions.overview(user);
  if (action == "request") return actions.request(user, body);
  if (action == "avatar") return actions.setAvatar(user, body);
  if (action == "upload") {
    // The username is optional here. When present, it ties the picture to that friend's
    // conversation through "friendId".
    if (body.contains("username")) {
      const auto named = withIdOf(accounts, body, "friendId");
      if (!named) return unknown;
      body = *named;
    }
    return actions.upload(user, body);
  }
  if (action == "presence") {
    // Without a clientId, every presence update for one account shares "test-<id>". setStatus
    // defaults to true unless the status is "offline". For example, {"status": "offline"} leaves
    // the chosen status unchanged.
    if (!body.contains("clientId")) body["clientId"] = "test-" + user;
    if (!body.contains("setStatus")) body["setStatus"] = body.value("status", "") != "offline";
    return actions.presence(user, body);
  }
  if (action == "respond" || action == "remove" || action == "block" || action == "befriend" || action == "message" ||
      action == "conversation" || action == "typing" || action == "read") {
    // "respond" names the requester as "userId". Every other action here names the other account
    // as "friendId".
    const auto named = withIdOf(accounts, body, action == "respond" ? "userId" : "friendId");
    if (!named) return unknown;
    if (action == "respond") return actions.respond(user, *named);
    if (action == "remove") return actions.removeFriend(user, *named);
    if (action == "block") return actions.block(user, *named);
    if (action == "befriend") return actions.befriend(user, *named);
    // withIdOf has just set "friendId" for these actions, so `at` finds it.
    const std::string other = named->at("friendId");
    if (action == "conversation") {
      const auto after = body.find("after");
      // Only a non-negative JSON integer is passed on, as its text. Anything else becomes "0", so
      // the control always asks for messages after some id, and after 0 when none is given.
      return actions.conversation(user, other, after != body.end() && after->is_number_unsigned() ? after->dump() : "0", "");
    }
    if (action == "typing") return actions.typing(user, other, body);
    if (action == "read") return actions.read(user, other, body);
    // A fresh random client id makes each message distinct unless the test supplies one.
    if (!body.contains("clientId")) body["clientId"] = randomToken(18);
    return actions.send(user, other, body);
  }
  return socialError(400, "unknown_action",
                     "action inconnue (overview, request, respond, remove, block, befriend, presence, message, conversation, typing, read, upload, avatar)");
}

}  // namespace

void addSocialRoutes(Router& router, Router& uploads, AccountStore& accounts, SocialActions& actions) {
  // The base is escaped because the paths below are regular expressions.
  const std::string base = regexEscape(accountBase);
  router.get(base + "/social", signedInGet(accounts, [&actions](const std::string& user, const httplib::Request&) {
    return actions.overview(user);
  }));
  router.get(base + "/friends", signedInGet(accounts, [&actions](const std::string& user, const httplib::Request&) {
    return actions.friends(user);
  }));
  router.post(base + "/social/presence", signedInPost(accounts, [&actions](const std::string& user, const nlohmann::json& body) {
    return actions.presence(user, body);
  }));
  router.post(base + "/friends/request", signedInPost(accounts, [&actions](const std::string& user, const nlohmann::json& body) {
    return actions.request(user, body);
  }));
  router.post(base + "/friends/respond", signedInPost(accounts, [&actions](const std::string& user, const nlohmann::json& body) {
    return actions.respond(user, body);
  }));
  router.post(base + "/social/remove-friend", signedInPost(accounts, [&actions](const std::string& user, const nlohmann::json& body) {
    return actions.removeFriend(user, body);
  }));
  // The friend's id is checked by the actions, which answer a malformed one with a reason.
  const std::string conversation = base + "/social/conversations/([^/]+)";
  router.get(conversation, signedInGet(accounts, [&actions](const std::string& user, const httplib::Request& request) {
    // httplib's get_param_value gives an empty string for an absent parameter, which
    // `conversation` reads as "not given".
    return actions.conversation(user, request.matches[1], request.get_param_value("after"),
                                request.get_param_value("before"));
  }));
  // Works like signedInPost, but also passes the friend id captured from the path.
  const auto onConversation = [&accounts](auto action) {
    return faultable([&accounts, action](const httplib::Request& request, httplib::Response& response,
                                         const BodyFaults&) {
      const auto session = authenticate(request, response, accounts);
      if (!session) return;
      const auto body = jsonBody(request, response);
      if (!body) return;
      answer(response, action(session->userId, request.matches[1].str(), *body));
    });
  };
  router.post(conversation, onConversation([&actions](const std::string& user, const std::string& other,
                                                      const nlohmann::json& body) { return actions.send(user, other, body); }));
  router.post(conversation + "/typing", onConversation([&actions](const std::string& user, const std::string& other,
                                                                  const nlohmann::json& body) {
    return actions.typing(user, other, body);
  }));
  router.post(conversation + "/read", onConversation([&actions](const std::string& user, const std::string& other,
                                                                const nlohmann::json& body) {
    return actions.read(user, other, body);
  }));
  uploads.post(base + "/social/media", faultable([&accounts, &actions](const httplib::Request& request,
                                                                        httplib::Response& response, const BodyFaults&) {
    const auto session = authenticate(request, response, accounts);
    if (!session) return;
    // maxImageUploadBody is (2097152 + 2) / 3 * 4 + 4096 = 2800300 bytes, which is room for the
    // Base64 of a 2 MiB picture.
    const auto body = jsonBody(request, response, maxImageUploadBody);
    if (!body) return;
    answer(response, actions.upload(session->userId, *body));
  }));
  router.get(base + "/social/media/([^/]+)", signedInGet(accounts, [&actions](const std::string& user,
                                                                                 const httplib::Request& request) {
    return actions.download(user, request.matches[1]);
  }));
  // A PUT, although the handler is built with signedInPost.
  router.put(base + "/social/avatar", signedInPost(accounts, [&actions](const std::string& user, const nlohmann::json& body) {
    return actions.setAvatar(user, body);
  }));
  router.post(base + "/social/block", signedInPost(accounts, [&actions](const std::string& user, const nlohmann::json& body) {
    return actions.block(user, body);
  }));
}

void addSocialTestRoutes(httplib::Server& server, AccountStore& accounts, SocialActions& actions) {
  // There is no session or device proof here: the account is chosen only by the "as" username.
  server.Post("/_test/social/act", cappedBody([&accounts, &actions](const httplib::Request& request,
                                                                    httplib::Response& response) {
    auto body = qrn::updates::parseBoundedOrDiscarded(request.body);
    // A body that is malformed, too deeply nested or not an object gets a 400 before any account
    // lookup.
    if (body.is_discarded() || !body.is_object()) {
      answerError(response, 400, "invalid_request", "un objet JSON est attendu");
      return;
    }
    const auto account = accounts.accountByName(stringMember(body, "as"));
    if (!account) {
      answerError(response, 404, "unknown_account", "compte inconnu (\"as\")");
      return;
    }
    const std::string action = stringMember(body, "action");
    answer(response, act(accounts, actions, account->id, action, body));
  }));
}

}  // namespace oravel::service
