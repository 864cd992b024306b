/*
 * Registers the device sign-in flow and the routes of a signed-in session, and in fault mode
 * routes that drive the store directly. A launcher posts its public key to /auth/device and gets a
 * device id, secret and user code; it polls /auth/device/token with them until the code is
 * approved or denied, then receives access and refresh tokens, which /auth/refresh rotates. Later
 * routes authenticate by bearer token and device proof. Handlers capture the store, settings and
 * origin by reference, so those must outlive the router and server.
 */
#include "service/server/accounts/account_routes.h"

#include <memory>
#include <optional>
#include <regex>

#include "engine/updates/bounded_json.h"
#include "service/server/accounts/account_crypto.h"
#include "service/server/accounts/account_request.h"
#include "service/server/core/rate_limit.h"

namespace oravel::service {
namespace {


// The playtest revision appears only once one is recorded; deviceBound is always true here.
nlohmann::json meDocument(const Account& account, const std::string& avatar) {
  nlohmann::json playtest = {{"status", account.playtest}};
  if (!account.revision.empty()) playtest["revision"] = account.revision;
  return {{"user", {{"id", account.id}, {"username", account.username}, {"avatar", avatar}}},
          {"playtest", playtest},
          {"deviceBound", true},
          {"emailVerified", account.emailVerified}};
}

}  // namespace

void addAccountRoutes(Router& router, AccountStore& store, AccountSettings& settings, const std::string& publicOrigin,
                      AvatarLookup avatarOf) {
  const std::string base = regexEscape(accountBase);
  // Each sign-in started is a row kept until it expires: one address starts a few a minute.
  auto starts = std::make_shared<RateLimit>(deviceSignInsPerAddress, deviceSignInWindow);
  // Counts go through the store under the bucket name "device-sign-ins".
  starts->shareThrough(store, "device-sign-ins");

  router.post(base + "/auth/device", faultable([&store, &settings, &publicOrigin, starts](const httplib::Request& request,
                                                          httplib::Response& response, const BodyFaults&) {
    const auto document = jsonBody(request, response);
    if (!document) return;
    // The block check comes before the count, and every start not blocked is counted, whether its
    // key turns out valid or not.
    if (starts->blocked(request.remote_addr)) {
      response.set_header("Retry-After", std::to_string(deviceSignInWindow.count()));
      answerError(response, 429, "slow_down", "Trop de demandes de connexion. Réessayez dans quelques minutes.");
      return;
    }
    starts->fail(request.remote_addr);
    const std::string publicKey = stringMember(*document, "publicKey");
    const auto point = decodeUrlSafe64(publicKey);
    // 87 characters is the unpadded length of 65 bytes, an uncompressed P-256 point: 520 bits over
    // 6 gives 86 characters and 4 bits, so 87.
    if (publicKey.size() != 87 || !point || !validPublicPoint(*point)) {
      answerError(response, 400, "invalid_key", "Clé d’appareil invalide.");
      return;
    }
    // Read once, so the stored expiry and the expiresIn answer agree even if a test route changes
    // the setting meanwhile.
    const std::int64_t lifetime = settings.deviceLoginLifetime;
    nlohmann::json answer = store.beginDeviceLogin(publicKey, nowSeconds(), lifetime);
    // From the service's configured origin, never from the request's Host header.
    answer["verificationUri"] = publicOrigin + accountBase + devicePagePath;
    answer["expiresIn"] = lifetime;
    answer["interval"] = 3;
    answerJson(response, 200, answer);
  }));

  router.post(base + "/auth/device/token", faultable([&store, &settings](const httplib::Request& request,
                                                               httplib::Response& response, const BodyFaults&) {
    const auto document = jsonBody(request, response);
    if (!document) return;
    const auto login =
        store.deviceLogin(stringMember(*document, "deviceId"), stringMember(*document, "deviceSecret"), nowSeconds());
    if (!login) {
      answerError(response, 400, "invalid_grant", "Demande de connexion inconnue.");
      return;
    }
    // No bearer token exists yet, so the proof is bound to an empty token, and must hold under the
    // key sent when the sign-in began.
    if (!proofHolds(request, response, login->publicKey, "", store)) return;
    // Only an approved sign-in tries to complete; completion fails when another poll already used
    // it, and that, like a state of used, falls through to the already-used answer.
    if (login->state == "pending") {
      answerJson(response, 200, {{"pending", true}});
    } else if (login->state == "denied") {
      answerError(response, 400, "access_denied", "Connexion refusée.");
    } else if (login->state == "expired") {
      answerError(response, 400, "expired_token", "Demande expirée. Relancez la connexion.");
    } else if (const auto issued = login->state == "approved"
                                       ? store.completeDeviceLogin(login->deviceId, nowSeconds(), settings.tokenLifetime)
                                       : std::nullopt) {
      answerJson(response, 200, issued->document());
    } else {
      answerError(response, 400, "invalid_grant", "Demande de connexion déjà utilisée.");
    }
  }));

  router.post(base + "/auth/refresh", faultable([&store, &settings](const httplib::Request& request,
                                                          httplib::Response& response, const BodyFaults&) {
    const auto document = jsonBody(request, response);
    if (!document) return;
    const auto session = store.sessionById(stringMember(*document, "deviceSession"));
    if (!session) {
      answerError(response, 401, "session_expired", "Session expirée. Reconnectez-vous.");
      return;
    }
    // The proof under the session's own key is required before any refresh token is weighed,
    // because a refresh that fails revokes the session.
    if (!proofHolds(request, response, session->publicKey, "", store)) return;
    IssuedTokens issued;
    // Every RefreshOutcome returns from its case; with an empty requestId only the current refresh
    // token can renew.
    switch (store.refresh(session->id, stringMember(*document, "refreshToken"), stringMember(*document, "requestId"),
                          nowSeconds(), settings.tokenLifetime, issued)) {
      case RefreshOutcome::renewed:
        answerJson(response, 200, issued.document());
        return;
      case RefreshOutcome::unknownSession:
        answerError(response, 401, "session_expired", "Session expirée. Reconnectez-vous.");
        return;
      case RefreshOutcome::reused:
        answerError(response, 401, "invalid_refresh", "Session révoquée. Reconnectez-vous.");
        return;
    }
  }));

  router.get(base + "/me", faultable([&store, avatarOf](const httplib::Request& request, httplib::Response& response,
                                                        const BodyFaults&) {
    const auto session = authenticate(request, response, store);
    if (!session) return;
    // The avatar lookup is optional; without one the avatar is an empty string.
    const auto account = store.account(session->userId);
    if (!account) {
      answerError(response, 401, "unauthorized", "Compte introuvable.");
      return;
    }
    answerJson(response, 200, meDocument(*account, avatarOf ? avatarOf(account->id) : std::string()));
  }));

  // No challenges exist yet; the launcher only needs the answer.
  router.get(base + "/challenges", faultable([&store](const httplib::Request& request, httplib::Response& response,
                                                      const BodyFaults&) {
    // Authentication still applies, so the empty list is served only to a valid session.
    if (!authenticate(request, response, store)) return;
    answerJson(response, 200, {{"challenges", nlohmann::json::array()}});
  }));

  router.post(base + "/accounts/logout", faultable([&store](const httplib::Request& request, httplib::Response& response,
                                                  const BodyFaults&) {
    const auto session = authenticate(request, response, store);
    if (!session) return;
    // Only this session is revoked; the account's other sessions remain.
    store.revokeSession(session->id);
    answerJson(response, 200, {{"ok", true}});
  }));
}

void addAccountTestRoutes(httplib::Server& server, AccountStore& store, AccountSettings& settings) {
  // Each test route answers 400 unless its body parses to a JSON object, before the handler sees
  // it.
  const auto handle = [](auto body) {
    return cappedBody([body](const httplib::Request& request, httplib::Response& response) {
      const auto document = qrn::updates::parseBoundedOrDiscarded(request.body);
      if (document.is_discarded() || !document.is_object()) {
        answerError(response, 400, "invalid_request", "un objet JSON est attendu");
        return;
      }
      body(document, response);
    });
  };
  server.Post("/_test/accounts", handle([&store](const nlohmann::json& document, httplib::Response& response) {
    const std::string username = stringMember(document, "username");
    const std::string password = stringMember(document, "password");
    if (username.empty() || password.empty()) {
      answerError(response, 400, "invalid_request", "\"username\" et \"password\" sont attendus");
      return;
    }
    // emailVerified defaults to true when absent; a taken username changes nothing and answers
    // 409.
    const auto account = store.createAccount(username, password, document.value("emailVerified", true));
    if (!account) {
      answerError(response, 409, "username_taken", "nom déjà pris");
      return;
    }
    answerJson(response, 200, {{"id", account->id}});
  }));
  server.Post("/_test/device/approve", handle([&store](const nlohmann::json& document, httplib::Response& response) {
    // Approval checks the password as a sign-in does, then records that account on the pending
    // code.
    const auto account = store.signIn(stringMember(document, "username"), stringMember(document, "password"));
    if (!account) {
      answerError(response, 403, "invalid_credentials", "identifiant ou mot de passe incorrect");
      return;
    }
    if (!store.decideDeviceLogin(stringMember(document, "userCode"), account->id, nowSeconds())) {
      answerError(response, 404, "unknown_code", "aucune demande en attente sous ce code");
      return;
    }
    answerJson(response, 200, {{"ok", true}});
  }));
  server.Post("/_test/device/deny", handle([&store](const nlohmann::json& document, httplib::Response& response) {
    // Denying needs no account: an empty userId marks the code denied.
    if (!store.decideDeviceLogin(stringMember(document, "userCode"), std::nullopt, nowSeconds())) {
      answerError(response, 404, "unknown_code", "aucune demande en attente sous ce code");
      return;
    }
    answerJson(response, 200, {{"ok", true}});
  }));
  server.Post("/_test/playtest", handle([&store](const nlohmann::json& document, httplib::Response& response) {
    // regex_match requires the whole status to be one of the three words.
    static const std::regex statuses("invitation_required|agreement_required|allowed");
    const std::string status = stringMember(document, "status");
    if (!std::regex_match(status, statuses)) {
      answerError(response, 400, "invalid_request", "statut d’essai inconnu");
      return;
    }
    if (!store.setPlaytest(stringMember(document, "username"), status, stringMember(document, "revision"))) {
      answerError(response, 404, "unknown_account", "compte inconnu");
      return;
    }
    answerJson(response, 200, {{"ok", true}});
  }));
  // Both lifetimes share this route shape; the atomic setting is captured by reference, so the
  // settings must outlive the server, and a new value applies from the next request that reads it.
  const auto lifetimeRoute = [&server, handle](const char* path, std::atomic<std::int64_t>& setting) {
    server.Post(path, handle([&setting](const nlohmann::json& document, httplib::Response& response) {
      const auto seconds = document.find("seconds");
      if (seconds == document.end() || !seconds->is_number_integer()) {
        answerError(response, 400, "invalid_request", "\"seconds\" entier attendu");
        return;
      }
      setting = seconds->get<std::int64_t>();
      answerJson(response, 200, {{"ok", true}});
    }));
  };
  lifetimeRoute("/_test/token-lifetime", settings.tokenLifetime);
  lifetimeRoute("/_test/device-lifetime", settings.deviceLoginLifetime);
}

}  // namespace oravel::service
