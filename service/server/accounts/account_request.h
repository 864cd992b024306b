#pragma once
// What every signed-in route of the account service does with a request: read its JSON body
// (bounded), check its bearer token and device proof, and answer errors as
// {"error": code, "message": French text}.
#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/server/accounts/account_store.h"
#include "service/server/core/router.h"

namespace oravel::service {

inline constexpr const char* accountBase = "/quarrion-api/v1";
inline constexpr std::size_t maxAccountBody = 65536;

std::int64_t nowSeconds();

void answerError(httplib::Response& response, int status, const std::string& code, const std::string& message);

// The request's JSON object, or nothing after answering 413 or 400.
std::optional<nlohmann::json> jsonBody(const httplib::Request& request, httplib::Response& response,
                                       std::size_t limit = maxAccountBody);

// The member's text, empty when it is absent or not a string.
std::string stringMember(const nlohmann::json& document, const char* key);

// Whether the request's device proof holds under `publicKey` for `token`; else answers 401.
bool proofHolds(const httplib::Request& request, httplib::Response& response, const std::string& publicKey,
                const std::string& token, AccountStore& store);

// The session of the bearer token, once its device proof holds; else nothing after answering 401.
std::optional<Session> authenticate(const httplib::Request& request, httplib::Response& response,
                                    AccountStore& store);

// In fault mode a "cut" fault sends only the first bytes of the answer the route made, then
// closes the connection: the route's work is done, its answer lost.
Router::Handler faultable(Router::Handler handler);

}  // namespace oravel::service
