// HTTP transport on libcurl's easy interface, under the shared policy of http_policy.h.
#include "engine/updates/transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/updates/bounded_json.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/http_policy.h"
#include "engine/updates/trailing_file_hash.h"
#include "platform/output_file.h"
#include "platform/utf8_path.h"

namespace qrn::updates {
namespace {

namespace fs = std::filesystem;

constexpr long blockSize = 65536;
constexpr std::size_t replyLimit = 65536;

struct Timeouts {
  long connect;  // name resolution, TCP and TLS handshake together
  long idle;     // a transfer that moves no byte for this long is abandoned
};
constexpr Timeouts downloadTimeouts{15, 30};
constexpr Timeouts postTimeouts{5, 5};

// Watches one transfer from libcurl's progress callback, which runs with every block and about
// once a second while nothing arrives: stops it when the caller cancels, or when an object
// download falls below the minimum average rate.
struct Watch {
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t minimumRate = 0;  // bytes per second; 0: no rate held
  std::chrono::milliseconds window{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool cancelled = false;
  bool tooSlow = false;
};

int onProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& watch = *static_cast<Watch*>(user);
  // A body already whole ends normally, and its end reports the cancel.
  const bool whole = expected > 0 && received >= expected;
  if (watch.cancel && watch.cancel->load() && !whole) {
    watch.cancelled = true;
    return 1;
  }
  if (watch.minimumRate > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watch.start);
    if (elapsed >= watch.window) {
      const auto moved = static_cast<std::uint64_t>(received) + static_cast<std::uint64_t>(sent);
      if (moved * 1000 < watch.minimumRate * static_cast<std::uint64_t>(elapsed.count())) {
        watch.tooSlow = true;
        return 1;
      }
    }
  }
  return 0;
}

bool watchWith(CURL* easy, Watch& watch) {
  bool ok = curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK;
  return ok && curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch) == CURLE_OK;
}

// Held to a total deadline.
bool deadlineOf(CURL* easy, std::chrono::milliseconds deadline) {
  return curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count())) == CURLE_OK;
}

// Held to a minimum rate over every window (libcurl's own check; the watch checks the average).
bool minimumRateOf(CURL* easy, const TransferLimits& limits) {
  const long seconds = std::max<long>(1, static_cast<long>((limits.rateWindow.count() + 999) / 1000));
  bool ok = curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.minimumRate)) == CURLE_OK;
  return ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
}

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
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return nullptr;
  const std::string name = scheme;
  curl_free(scheme);
  if (name != "http" && name != "https") return nullptr;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return nullptr;
  const bool hasHost = host[0] != '\0';
  curl_free(host);
  return hasHost ? std::move(url) : nullptr;
}

bool appendHeader(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

// The options every request of the engine shares. False when libcurl refuses one of them.
bool configure(CURL* easy, CURLU* url, const char* agent, Timeouts timeouts, curl_slist* headers) {
  bool ok = applyHttpPolicy(easy);
  ok = ok && curl_easy_setopt(easy, CURLOPT_CURLU, url) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_USERAGENT, agent) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeouts.connect) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeouts.idle) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, blockSize) == CURLE_OK;
  return ok;
}

long responseStatus(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// What the response head said so far: whether a final head has ended and its Content-Range.
struct Head {
  bool complete = false;
  std::string contentRange;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& head = *static_cast<Head*>(user);
  const std::string_view line(data, size * count);
  if (startsWithNoCase(line, "HTTP/")) {
    head = Head{};
  } else if (trimmed(line).empty()) {
    head.complete = true;
  } else if (startsWithNoCase(line, "content-range:")) {
    head.contentRange = std::string(trimmed(line.substr(14)));
  }
  return size * count;
}

// The state of one download: the file being written and what the reply has said.
struct Sink {
  CURL* easy = nullptr;
  oravel::platform::OutputFile file;
  fs::path destination;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  const ProgressCallback* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::int32_t status = 0;
  Head head;
  std::string error;
  std::optional<std::int32_t> errorStatus;  // set when the error is an HttpError
  bool begun = false;
  std::exception_ptr callbackFailure;
  bool hashing = false;
  std::unique_ptr<TrailingFileHash> hash;  // of everything in the destination, once the reply is judged

  void refuse(std::string text) {
    error = std::move(text);
    errorStatus = status;
  }

  // Judges the reply's status once the head is in, and opens the destination to match.
  void begin() {
    begun = true;
    status = static_cast<std::int32_t>(responseStatus(easy));
    if (status == 206) {
      if (offset == 0 || !acceptedContentRange(head.contentRange, offset, limit)) {
        refuse("Réponse de reprise invalide.");
        return;
      }
      file.open(destination, oravel::platform::OutputFile::Mode::append);
      written = offset;
    } else if (status == 200) {
      offset = 0;
      file.open(destination, oravel::platform::OutputFile::Mode::truncate);
      written = 0;
    } else {
      refuse("Téléchargement refusé (HTTP " + std::to_string(status) + ").");
      return;
    }
    if (!file.isOpen()) {
      refuse("Écriture impossible : " + shown(destination));
      return;
    }
    if (hashing) {
      hash = std::make_unique<TrailingFileHash>(destination);  // a resumed file's first bytes included
      hash->grewTo(written);
    }
  }

  bool stopped() const { return cancel && cancel->load(); }
};

// One call is one block of at most 64 KiB; returning less than given aborts the transfer.
std::size_t onBlock(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t length = size * count;
  try {
    if (!sink.begun) sink.begin();
    if (!sink.error.empty()) return 0;
    if (length == 0) return 0;
    if (sink.stopped() || !sink.file.isOpen() || length > sink.limit - sink.written) {
      sink.error = "Téléchargement annulé ou taille incorrecte.";
      return 0;
    }
    if (!sink.file.write(data, length)) {
      sink.error = "Téléchargement annulé ou taille incorrecte.";
      return 0;
    }
    sink.written += length;
    if (sink.hash) sink.hash->grewTo(sink.written);
    if (sink.progress && *sink.progress) (*sink.progress)(Progress{"Téléchargement", sink.written, sink.limit});
    return length;
  } catch (...) {
    sink.callbackFailure = std::current_exception();
    return 0;
  }
}

void raise(const Sink& sink) {
  if (sink.errorStatus) throw HttpError(sink.error, *sink.errorStatus);
  fail(sink.error);
}

// The reply of a telemetry POST, kept in memory up to its cap.
struct Reply {
  CURL* easy = nullptr;
  Head head;
  std::string body;
  std::string error;
  bool begun = false;
};

std::size_t onReply(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t length = size * count;
  if (!reply.begun) {
    reply.begun = true;
    const long status = responseStatus(reply.easy);
    if (status != 200) {
      reply.error = "Statistiques refusées (HTTP " + std::to_string(status) + ").";
      return 0;
    }
  }
  if (length > replyLimit - reply.body.size()) {
    reply.error = "Réponse statistique trop volumineuse.";
    return 0;
  }
  reply.body.append(data, length);
  return length;
}

}  // namespace

TransferLimits& transferLimits() {
  static TransferLimits limits;
  return limits;
}

// Read by hand: a header line may be 100 KiB long, and std::regex recurses once per character.
bool acceptedContentRange(std::string_view value, std::uint64_t offset, std::uint64_t limit) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return false;
  const char* at = value.data() + unit.size();
  const char* const end = value.data() + value.size();
  std::uint64_t numbers[3] = {};
  const char after[3] = {'-', '/', '\0'};
  for (int i = 0; i < 3; ++i) {
    if (at == end || *at < '0' || *at > '9') return false;
    const auto [next, code] = std::from_chars(at, end, numbers[i]);
    if (code != std::errc()) return false;  // too large for 64 bits
    at = next;
    if (i < 2) {
      if (at == end || *at != after[i]) return false;
      ++at;
    }
  }
  if (at != end) return false;
  const auto [first, last, total] = numbers;
  return first == offset && total == limit && offset <= last && last < limit;
}

void download(const std::string& url, const fs::path& destination, std::uint64_t limit,
              const ProgressCallback& progress, const std::atomic<bool>* cancel, bool resume,
              std::unique_ptr<TrailingFileHash>* contentHash) {
  std::uint64_t offset = 0;
  std::error_code error;
  // Refused before any request: a link or a pipe in place of the file is never written through.
  const fs::file_status status = fs::symlink_status(destination, error);
  if (fs::is_symlink(status)) fail("Lien symbolique refusé.");
  if (fs::exists(status) && !fs::is_regular_file(status)) fail("Fichier spécial refusé : " + shown(destination));
  const bool regular = fs::is_regular_file(status);
  if (resume && regular) {
    const auto size = fs::file_size(destination, error);
    if (!error && size <= limit) offset = size;
  }
  if (offset == limit && regular) {  // already complete: nothing to ask for
    if (contentHash) {
      *contentHash = std::make_unique<TrailingFileHash>(destination);
      (*contentHash)->grewTo(offset);
    }
    return;
  }

  if (!oravel::validUtf8(url)) fail("URL UTF-8 invalide.");
  Url parsed = parsedUrl(url);
  if (!parsed) fail("URL invalide.");

  Easy easy(httpReady() ? curl_easy_init() : nullptr);
  if (!easy) fail("Initialisation HTTPS impossible.");
  HeaderList headers;
  bool ok = appendHeader(headers, "Cache-Control: no-cache");
  if (offset > 0) ok = ok && appendHeader(headers, "Range: bytes=" + std::to_string(offset) + "-");

  Sink sink;
  sink.easy = easy.get();
  sink.destination = destination;
  sink.limit = limit;
  sink.offset = offset;
  sink.progress = &progress;
  sink.cancel = cancel;
  sink.hashing = contentHash != nullptr;
  ok = ok && configure(easy.get(), parsed.get(), "QuarrionLauncher/1", downloadTimeouts, headers.get());
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &sink.head) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onBlock) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  const TransferLimits limits = transferLimits();
  Watch watch;
  watch.cancel = cancel;
  if (resume) {
    watch.minimumRate = limits.minimumRate;
    watch.window = limits.rateWindow;
    ok = ok && minimumRateOf(easy.get(), limits);
  } else {
    ok = ok && deadlineOf(easy.get(), limits.documentDeadline);
  }
  ok = ok && watchWith(easy.get(), watch);
  if (!ok) fail("Requête HTTPS impossible.");

  const CURLcode result = curl_easy_perform(easy.get());
  if (sink.callbackFailure) std::rethrow_exception(sink.callbackFailure);
  if (watch.cancelled && sink.error.empty()) sink.error = "Téléchargement annulé ou taille incorrecte.";
  if (!sink.error.empty()) raise(sink);
  if (result != CURLE_OK) {
    // Before the head is complete nothing was received: the server could not be reached.
    if (sink.begun || sink.head.complete) fail("Téléchargement interrompu.");
    fail("Serveur injoignable. Vérifiez la connexion Internet.");
  }
  if (!sink.begun) sink.begin();  // an empty body calls no block
  if (!sink.error.empty()) raise(sink);

  if (!sink.file.close()) fail("Écriture incomplète (espace disque ?).");
  if (sink.stopped()) fail("Téléchargement annulé.");
  if (contentHash) *contentHash = std::move(sink.hash);  // set by begin() for every accepted reply
}

// Called by libcurl several times a second, also while nothing arrives.
int onPostProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

nlohmann::json postTelemetry(const std::string& url, const std::vector<std::string>& headers,
                             const std::string& body, const std::atomic<bool>* cancel) {
  Url parsed = oravel::validUtf8(url) ? parsedUrl(url) : nullptr;
  if (!parsed) fail("URL statistique invalide.");

  Easy easy(httpReady() ? curl_easy_init() : nullptr);
  if (!easy) fail("HTTPS indisponible.");
  HeaderList lines;
  bool ok = true;
  for (const auto& line : headers) ok = ok && appendHeader(lines, line);
  // Large crash payloads are sent at once, without waiting for an interim reply.
  ok = ok && appendHeader(lines, "Expect:");

  Reply reply;
  reply.easy = easy.get();
  ok = ok && configure(easy.get(), parsed.get(), "QuarrionLauncher/2", postTimeouts, lines.get());
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_POST, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &reply.head) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onReply) == CURLE_OK;
  ok = ok && curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &reply) == CURLE_OK;
  if (cancel != nullptr) {
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, onPostProgress) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, cancel) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  ok = ok && deadlineOf(easy.get(), transferLimits().documentDeadline);
  if (!ok) fail("Requête statistique impossible.");

  const CURLcode result = curl_easy_perform(easy.get());
  if (cancel != nullptr && cancel->load()) fail("Envoi statistique annulé.");
  if (!reply.error.empty()) fail(reply.error);
  if (result != CURLE_OK) {
    if (reply.begun || reply.head.complete) fail("Réponse statistique interrompue.");
    fail("Statistiques temporairement indisponibles.");
  }
  const long status = responseStatus(easy.get());
  if (status != 200) fail("Statistiques refusées (HTTP " + std::to_string(status) + ").");
  return parseBounded(reply.body);
}

}  // namespace qrn::updates
