#pragma once
// JSON over HTTP(S) with the account service (the platform's transport, under the shared policy
// of the update engine's transfers).
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrn::online {

// A non-2xx answer: the service's message, its status and its error code (empty when none).
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, std::int32_t status, std::string code)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  std::int32_t status;
  std::string code;
};

using Cancelled = std::function<bool()>;

// The parsed answer of a 2xx response. `body` is sent unless the method is "GET"; `token` and
// `proof` become the "Authorization: Bearer" and "X-Quarrion-Proof" headers when not empty.
// `cancelled` is consulted once, before anything is sent. Throws HttpError for a non-2xx answer
// and std::runtime_error with a French message for every other failure. A request is abandoned
// after 4 s without a byte and after 15 s in all.
nlohmann::json http(const std::string& url, const std::string& method, const std::string& token,
                    const nlohmann::json& body, const Cancelled& cancelled, const std::string& proof);

// What an answer of that status and body means: the parsed body of a 2xx answer (JSON of at most
// 8 MiB and 16 levels), else HttpError with the service's "message" (or "error") and "error" code.
// A 2xx answer that is not such JSON fails with "Réponse serveur invalide".
nlohmann::json answerOf(std::int32_t status, std::string_view body);

}  // namespace qrn::online
