#include "launcher/online/account_http.h"

#include <curl/curl.h>

#include <memory>

#include "engine/updates/bounded_json.h"
#include "engine/updates/http_policy.h"
#include "launcher/online/failure.h"
#include "platform/utf8_path.h"

namespace qrn::online {
namespace {

constexpr std::size_t largestAnswer = 8388608;
// libcurl hands the body over in pieces of at most 16384 bytes (CURL_MAX_WRITE_SIZE), the read
// chunk wanted here; the handle, reused after curl_easy_reset, cannot take another buffer size.
static_assert(CURL_MAX_WRITE_SIZE == 16384);
constexpr long connectMilliseconds = 6000;  // name resolution and connection, 3 s each
constexpr long idleSeconds = 4;             // sending or receiving stalls no longer than this
constexpr long totalMilliseconds = 15000;   // a server that drips bytes cannot hold a request longer

const char* const interrupted = "Connexion interrompue ; nouvelle tentative automatique.";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// One handle per thread, kept for the thread's life so that its connections are reused.
CURL* threadSession() {
  thread_local std::unique_ptr<CURL, EasyDeleter> session;
  if (!session) {
    if (!qrn::updates::httpReady()) fail("HTTPS indisponible");
    session.reset(curl_easy_init());
    if (!session) fail("HTTPS indisponible");
  }
  curl_easy_reset(session.get());
  return session.get();
}

struct Answer {
  std::string body;
  bool tooLarge = false;
  bool begun = false;
};

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Answer*>(user)->begun = true;
  return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& answer = *static_cast<Answer*>(user);
  const std::size_t length = size * count;
  if (length > largestAnswer - answer.body.size()) {
    answer.tooLarge = true;
    return 0;
  }
  answer.body.append(data, length);
  return length;
}

bool appendHeader(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

nlohmann::json http(const std::string& url, const std::string& method, const std::string& token,
                    const nlohmann::json& body, const Cancelled& cancelled, const std::string& proof) {
  if (cancelled && cancelled()) fail("Requête remplacée");
  const std::string payload = body.dump();
  CURL* easy = threadSession();
  if (!oravel::validUtf8(url)) fail("URL invalide");

  HeaderList headers;
  bool ok = appendHeader(headers, "Content-Type: application/json") && appendHeader(headers, "Cache-Control: no-store");
  if (!token.empty()) ok = ok && appendHeader(headers, "Authorization: Bearer " + token);
  if (!proof.empty()) ok = ok && appendHeader(headers, "X-Quarrion-Proof: " + proof);
  ok = ok && appendHeader(headers, "Expect:");  // the body goes at once, without an interim answer
  if (!ok) fail("Connexion impossible");

  Answer answer;
  ok = qrn::updates::applyHttpPolicy(easy);
  if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) fail("URL invalide");
  ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, "Quarrion/2") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMilliseconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idleSeconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, totalMilliseconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
  if (method == "GET") {
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(payload.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, payload.data()) == CURLE_OK;
    if (method != "POST") ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
  }
  if (!ok) fail("Connexion impossible");

  const CURLcode result = curl_easy_perform(easy);
  if (answer.tooLarge) fail("Réponse trop volumineuse");
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) fail("URL invalide");
  if (result != CURLE_OK) fail(answer.begun ? "Réponse interrompue" : interrupted);

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return answerOf(static_cast<std::int32_t>(status), answer.body);
}

nlohmann::json answerOf(std::int32_t status, std::string_view body) {
  const auto parsed = qrn::updates::parseBoundedOrDiscarded(body);
  if (status < 200 || status > 299) {
    if (!parsed.is_object()) throw HttpError("Serveur indisponible", status, "");
    const auto text = [&](const char* key) {
      const auto found = parsed.find(key);
      return found != parsed.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string code = text("error");
    std::string message = text("message");
    if (message.empty()) message = code;
    if (message.empty()) message = "Requête refusée";
    throw HttpError(message, status, code);
  }
  if (parsed.is_discarded()) fail("Réponse serveur invalide");
  return parsed;
}

}  // namespace qrn::online
