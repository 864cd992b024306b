/*
 * Carries one exchange over a libcurl easy handle. performHttp checks the address with parsedUrl,
 * takes either a fresh handle or the thread's kept one, sets the fixed transport rules and the
 * request's limits as options, then runs curl_easy_perform. During that call libcurl invokes
 * onHeader, onBody and onProgress with a pointer to an Exchange on performHttp's stack. When a
 * handler returns false, the Exchange records it so the libcurl error that follows is reported as
 * aborted rather than failed. curl_global_init runs once per process, through ready, before any
 * easy handle is made.
 */
#include "platform/http_transport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace oravel::platform {
namespace {

// These deleters let unique_ptr free libcurl objects on every early return of parsedUrl and
// performHttp.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// An absolute http or https URL split by libcurl, or nothing.
Url parsedUrl(const std::string& text) {
  Url url(curl_url());
  // Without a default-scheme flag, curl_url_set refuses text that has no scheme, such as
  // "/relative", so only absolute addresses get past here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return nullptr;
  const std::string name = scheme;
  curl_free(scheme);
  // Other schemes libcurl understands, such as ftp or file, are turned away here.
  if (name != "http" && name != "https") return nullptr;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return nullptr;
  const bool hasHost = host[0] != '\0';
  curl_free(host);
  return hasHost ? std::move(url) : nullptr;
}

// curl_slist_append returns the head of the grown list, or null with the old list intact;
// releasing before reset keeps reset from freeing nodes the head still links. On failure the
// caller keeps, and later frees, the list built so far.
bool appendHeader(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// The state of one exchange, seen from libcurl's callbacks.
struct Exchange {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  // Set only by a callback whose handler returned false; performHttp reads it after perform to
  // tell an abort from a transport failure.
  bool stoppedByHandler = false;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.request->headerLine && !exchange.request->headerLine(std::string_view(data, length))) {
    exchange.stoppedByHandler = true;
    // A count other than length makes libcurl end the transfer with a write error; the flag marks
    // that error as asked for.
    return 0;
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // Without a body handler the bytes are counted as taken and dropped.
  if (!exchange.request->body) return length;
  long status = 0;
  // The status is read for each block, so the handler gets the status of the answer whose body is
  // arriving.
  curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
  if (!exchange.request->body(static_cast<std::int32_t>(status), std::string_view(data, length))) {
    exchange.stoppedByHandler = true;
    return 0;
  }
  return length;
}

// Installed only when request.progress is set, so the handler is called without a check; the
// unnamed value is the upload total, and a nonzero return makes libcurl abort the transfer.
int onProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& exchange = *static_cast<Exchange*>(user);
  const HttpProgress progress{static_cast<std::uint64_t>(expected), static_cast<std::uint64_t>(received),
                              static_cast<std::uint64_t>(sent)};
  if (!exchange.request->progress(progress)) {
    exchange.stoppedByHandler = true;
    return 1;
  }
  return 0;
}

bool ready() {
  static std::once_flag once;
  static bool initialised = false;
  // call_once gives every thread the same single result; a failed init is kept for the process's
  // life and never retried.
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return initialised;
}

// One handle per thread for reused connections, kept for the thread's life.
CURL* threadSession() {
  thread_local Easy session;
  if (!session) session.reset(curl_easy_init());
  // curl_easy_reset clears every option left by the previous request but keeps the handle's open
  // connections, so each exchange starts from libcurl's defaults.
  if (session) curl_easy_reset(session.get());
  return session.get();
}

}  // namespace

bool httpAddress(const std::string& url) { return parsedUrl(url) != nullptr; }

bool httpAvailable() { return ready(); }

HttpResult performHttp(const HttpRequest& request) {
  HttpResult result;
  Url url = parsedUrl(request.url);
  if (!url) {
    result.outcome = HttpOutcome::badAddress;
    return result;
  }
  // A failed global init leaves the default outcome, failed.
  if (!ready()) return result;
  Easy owned;
  CURL* easy = nullptr;
  if (request.reuseConnection) {
    easy = threadSession();
  } else {
    owned.reset(curl_easy_init());
    easy = owned.get();
  }
  if (easy == nullptr) return result;

  HeaderList headers;
  bool ok = true;
  // Once one append fails, ok stays false and the remaining appends are skipped.
  for (const std::string& line : request.headers) ok = ok && appendHeader(headers, line);
  ok = ok && appendHeader(headers, "Expect:");  // the body goes at once, without an interim answer

  // libcurl holds pointers to exchange, headers and url without copying them, so these locals must
  // live until curl_easy_perform returns.
  Exchange exchange{easy, &request};
  ok = ok && curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L) == CURLE_OK;
  // Limiting redirects to http and https too keeps the scheme rule even when followRedirects is
  // set.
  ok = ok && curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // Keeps a proxy's CONNECT answer out of headerLine, so the handler sees only the server's heads.
  ok = ok && curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  // 2 is libcurl's setting for checking the certificate's name against the host.
  ok = ok && curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (!request.extraAuthorities.empty()) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CAINFO, request.extraAuthorities.c_str()) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(easy, CURLOPT_CURLU, url.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  // A limit of 0 is left unset here and below, so libcurl's own default applies.
  if (request.connectTimeout.count() > 0) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count())) ==
                   CURLE_OK;
  }
  if (request.deadline.count() > 0) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count())) == CURLE_OK;
  }
  // Both parts are needed: with 100 bytes and 1 s, the exchange is abandoned when under 100 bytes
  // a second move for a whole second.
  if (request.lowSpeedBytes > 0 && request.lowSpeedTime.count() > 0) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.lowSpeedBytes)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.lowSpeedTime.count())) ==
                   CURLE_OK;
  }
  if (request.bodyBlock > 0) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(request.bodyBlock)) == CURLE_OK;
  }
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (request.progress) {
    ok = ok && curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  // Every method but GET sends payload with its exact size, so zero bytes inside it go out and no
  // strlen is used; POSTFIELDS does not copy, which is why payload must outlive the exchange.
  if (request.method == "GET") {
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.payload.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.payload.data()) == CURLE_OK;
    // CUSTOMREQUEST replaces only the verb, so PUT still sends payload as the body.
    if (request.method != "POST") {
      ok = ok && curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
  }
  if (!ok) return result;

  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  // Status is read even after a failure: a body cut off at 10 of 100 announced bytes still reports
  // 200, with outcome failed.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<std::int32_t>(status);
  if (code == CURLE_OK) {
    result.outcome = HttpOutcome::done;
  } else if (exchange.stoppedByHandler) {
    result.outcome = HttpOutcome::aborted;
  } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    result.outcome = HttpOutcome::badAddress;
  }
  return result;
}

}  // namespace oravel::platform
