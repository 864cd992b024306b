/*
 * Gathers the steps every signed-in account route shares. jsonBody bounds and parses the body,
 * answerError shapes every failure, proofHolds passes the proof header, method, path below the
 * base, body and bearer token to proofFailure, and authenticate chains the bearer token lookup,
 * that proof and the access expiry. faultable wraps a route so that fault mode can cut its answer
 * after the route has done its work.
 */
#include "service/server/accounts/account_request.h"

#include <chrono>

#include "engine/updates/bounded_json.h"
#include "service/server/accounts/device_proof.h"

namespace oravel::service {
namespace {

// The path below the service base, as the device signed it.
std::string pathBelowBase(const httplib::Request& request) {
  // Cuts the base by its length without comparing it, so it relies on the route being registered
  // below accountBase.
  return request.path.substr(std::string_view(accountBase).size());
}

}  // namespace

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void answerError(httplib::Response& response, int status, const std::string& code, const std::string& message) {
  answerJson(response, status, {{"error", code}, {"message", message}});
}

std::optional<nlohmann::json> jsonBody(const httplib::Request& request, httplib::Response& response,
                                       std::size_t limit) {
  // The size is checked before parsing, so a body over the limit is never parsed.
  if (request.body.size() > limit) {
    answerError(response, 413, "too_large", "Requête trop volumineuse.");
    return std::nullopt;
  }
  auto document = qrn::updates::parseBoundedOrDiscarded(request.body);
  if (document.is_discarded() || !document.is_object()) {
    answerError(response, 400, "invalid_request", "Requête invalide.");
    return std::nullopt;
  }
  return document;
}

std::string stringMember(const nlohmann::json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool proofHolds(const httplib::Request& request, httplib::Response& response, const std::string& publicKey,
                const std::string& token, AccountStore& store) {
  const ProofRequest proof{request.get_header_value("X-Quarrion-Proof"), request.method, pathBelowBase(request),
                           request.body, token};
  if (const auto failure = proofFailure(proof, publicKey, nowSeconds(), store)) {
    answerError(response, 401, "invalid_proof", "Preuve d’appareil refusée : " + *failure + ".");
    return false;
  }
  return true;
}

std::optional<Session> authenticate(const httplib::Request& request, httplib::Response& response,
                                    AccountStore& store) {
  const std::string authorization = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "Bearer ";
  const std::string token = authorization.starts_with(scheme) ? authorization.substr(scheme.size()) : std::string();
  // A header without the Bearer scheme, or with nothing after it, never reaches the store.
  const auto session = token.empty() ? std::nullopt : store.sessionByToken(token);
  if (!session) {
    answerError(response, 401, "unauthorized", "Connexion requise.");
    return std::nullopt;
  }
  if (!proofHolds(request, response, session->publicKey, token, store)) return std::nullopt;
  // Expiry is checked after the proof, so only a request carrying the device's proof learns that
  // the session expired; any other gets invalid_proof.
  if (session->accessExpires <= nowSeconds()) {
    answerError(response, 401, "session_expired", "Session expirée. Reconnectez-vous.");
    return std::nullopt;
  }
  return session;
}

Router::Handler faultable(Router::Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response,
                                        const BodyFaults& faults) {
    handler(request, response, faults);
    if (!faults.cutAfter) return;
    const std::string full = std::move(response.body);
    // The provider declares the full length but writes only the first `sent` bytes and returns
    // false, which makes httplib drop the connection: with cutAfter 10 and a 100-byte body, the
    // client gets 10 of 100 announced bytes.
    const std::size_t sent = std::min<std::size_t>(*faults.cutAfter, full.size());
    response.body.clear();
    response.set_content_provider(full.size(), "application/json",
                                  [full, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    if (sent > 0) sink.write(full.data(), sent);
                                    return false;
                                  });
  };
}

}  // namespace oravel::service
