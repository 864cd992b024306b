/*
 * Sends one JSON request to an account server over the platform HTTP layer and turns the reply
 * into JSON or an error. http builds the request with headers, timeouts and callbacks that fill a
 * local Answer, runs it, and passes transport failures to fail with French messages. It then hands
 * the status and body to answerOf, which throws HttpError carrying the server's message and code
 * for any non-2xx status and returns the parsed body otherwise.
 */
#include "launcher/online/account_http.h"

#include <chrono>
#include <vector>

#include "engine/updates/bounded_json.h"
#include "engine/updates/http_policy.h"
#include "launcher/online/failure.h"
#include "platform/utf8_path.h"

namespace qrn::online {
namespace {

// 8 MiB cap on the whole collected body.
constexpr std::size_t largestAnswer = 8388608;
constexpr std::size_t readChunk = 16384;                     // the body arrives in pieces of at most this
constexpr std::chrono::milliseconds connectTimeout{6000};    // name resolution and connection, 3 s each
constexpr std::chrono::seconds idleTime{4};                  // sending or receiving stalls no longer than this
constexpr std::chrono::milliseconds totalTime{15000};        // a server that drips bytes cannot hold a request longer

const char* const interrupted = "Connexion interrompue ; nouvelle tentative automatique.";

// begun is set once any header line arrives, which separates a reply cut short from one that never
// started.
struct Answer {
  std::string body;
  bool tooLarge = false;
  bool begun = false;
};

}  // namespace

nlohmann::json http(const std::string& url, const std::string& method, const std::string& token,
                    const nlohmann::json& body, const Cancelled& cancelled, const std::string& proof) {
  // The check runs before any work, so a superseded request sends nothing.
  if (cancelled && cancelled()) fail("Requête remplacée");
  // The body is serialised for every method but is attached only when the method is not GET.
  const std::string payload = body.dump();
  if (!oravel::platform::httpAvailable()) fail("HTTPS indisponible");
  if (!oravel::validUtf8(url)) fail("URL invalide");

  std::vector<std::string> headers{"Content-Type: application/json", "Cache-Control: no-store"};
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  if (!proof.empty()) headers.push_back("X-Quarrion-Proof: " + proof);

  Answer answer;
  oravel::platform::HttpRequest request = qrn::updates::policyRequest(method, url, "Quarrion/2");
  request.headers = std::move(headers);
  if (method != "GET") request.payload = payload;
  request.connectTimeout = connectTimeout;
  // With lowSpeedTime, a threshold of one byte means a full stall lasting idleTime ends the
  // request.
  request.lowSpeedBytes = 1;
  request.lowSpeedTime = idleTime;
  request.deadline = totalTime;
  request.bodyBlock = readChunk;
  request.reuseConnection = true;  // one connection per thread, reused by its next requests
  request.headerLine = [&answer](std::string_view) {
    answer.begun = true;
    return true;
  };
  request.body = [&answer](std::int32_t, std::string_view block) {
    // Written as a subtraction so the sum cannot overflow; the body never exceeds the cap because
    // a block is appended only when it fits.
    if (block.size() > largestAnswer - answer.body.size()) {
      answer.tooLarge = true;
      return false;
    }
    answer.body.append(block);
    return true;
  };

  const oravel::platform::HttpResult result = oravel::platform::performHttp(request);
  // This is checked first, since a body refused by the callback also leaves the outcome short of
  // done.
  if (answer.tooLarge) fail("Réponse trop volumineuse");
  if (result.outcome == oravel::platform::HttpOutcome::badAddress) fail("URL invalide");
  // A reply that began gets "Réponse interrompue"; no reply at all gets the automatic-retry text.
  if (result.outcome != oravel::platform::HttpOutcome::done) fail(answer.begun ? "Réponse interrompue" : interrupted);
  return answerOf(result.status, answer.body);
}

nlohmann::json answerOf(std::int32_t status, std::string_view body) {
  const auto parsed = qrn::updates::parseBoundedOrDiscarded(body);
  if (status < 200 || status > 299) {
    // A body that is not an object, such as a discarded parse, gives a generic message and an
    // empty code.
    if (!parsed.is_object()) throw HttpError("Serveur indisponible", status, "");
    const auto text = [&](const char* key) {
      const auto found = parsed.find(key);
      return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string code = text("error");
    std::string message = text("message");
    // The message falls back to the code, then to a generic refusal: {"error":"expired"} throws
    // with message and code both "expired".
    if (message.empty()) message = code;
    if (message.empty()) message = "Requête refusée";
    throw HttpError(message, status, code);
  }
  // For a 2xx status, any parsed JSON value is returned, not only an object.
  if (parsed.is_discarded()) fail("Réponse serveur invalide");
  return parsed;
}

}  // namespace qrn::online
