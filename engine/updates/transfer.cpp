// The engine's transfers over the platform's HTTP transport, under the shared policy of
// http_policy.h.
#include "engine/updates/transfer.h"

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
#include "platform/entry_status.h"

namespace qrn::updates {
namespace {

namespace fs = std::filesystem;

using oravel::platform::HttpProgress;
using oravel::platform::HttpRequest;
using oravel::platform::HttpResult;

constexpr std::size_t blockSize = 65536;
constexpr std::size_t replyLimit = 65536;

struct Timeouts {
  std::chrono::seconds connect;  // name resolution, TCP and TLS handshake together
  std::chrono::seconds idle;     // a transfer that moves no byte for this long is abandoned
};
constexpr Timeouts downloadTimeouts{std::chrono::seconds(15), std::chrono::seconds(30)};
constexpr Timeouts postTimeouts{std::chrono::seconds(5), std::chrono::seconds(5)};

// Watches one transfer from the transport's progress callback, which runs with every block and
// about once a second while nothing arrives: stops it when the caller cancels, or when an object
// download falls below the minimum average rate.
struct Watch {
  const std::atomic<bool>* cancel = nullptr;
  std::uint64_t minimumRate = 0;  // bytes per second; 0: no rate held
  std::chrono::milliseconds window{0};
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool cancelled = false;
  bool tooSlow = false;
};

// False stops the transfer.
bool onProgress(Watch& watch, const HttpProgress& progress) {
  // A body already whole ends normally, and its end reports the cancel.
  const bool whole = progress.expected > 0 && progress.received >= progress.expected;
  if (watch.cancel && watch.cancel->load() && !whole) {
    watch.cancelled = true;
    return false;
  }
  if (watch.minimumRate > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watch.start);
    if (elapsed >= watch.window) {
      const std::uint64_t moved = progress.received + progress.sent;
      if (moved * 1000 < watch.minimumRate * static_cast<std::uint64_t>(elapsed.count())) {
        watch.tooSlow = true;
        return false;
      }
    }
  }
  return true;
}

// Held to a minimum rate over every window (the transport's own check; the watch checks the average).
void holdMinimumRate(HttpRequest& request, const TransferLimits& limits) {
  request.lowSpeedBytes = limits.minimumRate;
  request.lowSpeedTime = std::chrono::seconds(std::max<std::int64_t>(1, (limits.rateWindow.count() + 999) / 1000));
}

// The limits every request of the engine shares.
HttpRequest engineRequest(std::string method, const std::string& url, const char* agent, Timeouts timeouts,
                          std::vector<std::string> headers) {
  HttpRequest request = policyRequest(std::move(method), url, agent);
  request.headers = std::move(headers);
  request.connectTimeout = timeouts.connect;
  request.lowSpeedBytes = 1;
  request.lowSpeedTime = timeouts.idle;
  request.bodyBlock = blockSize;
  return request;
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

void onHeader(Head& head, std::string_view line) {
  if (startsWithNoCase(line, "HTTP/")) {
    head = Head{};
  } else if (trimmed(line).empty()) {
    head.complete = true;
  } else if (startsWithNoCase(line, "content-range:")) {
    head.contentRange = std::string(trimmed(line.substr(14)));
  }
}

// The state of one download: the file being written and what the reply has said.
struct Sink {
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
  void begin(std::int32_t answerStatus) {
    begun = true;
    status = answerStatus;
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
// One call is one block of at most 64 KiB; false ends the transfer.
bool onBlock(Sink& sink, std::int32_t status, std::string_view block) {
  const std::size_t length = block.size();
  try {
    if (!sink.begun) sink.begin(status);
    if (!sink.error.empty()) return false;
    if (length == 0) return false;
    if (sink.stopped() || !sink.file.isOpen() || length > sink.limit - sink.written) {
      sink.error = "Téléchargement annulé ou taille incorrecte.";
      return false;
    }
    if (!sink.file.write(block.data(), length)) {
      sink.error = "Téléchargement annulé ou taille incorrecte.";
      return false;
    }
    sink.written += length;
    if (sink.hash) sink.hash->grewTo(sink.written);
    if (sink.progress && *sink.progress) (*sink.progress)(Progress{"Téléchargement", sink.written, sink.limit});
    return true;
  } catch (...) {
    sink.callbackFailure = std::current_exception();
    return false;
  }
}

void raise(const Sink& sink) {
  if (sink.errorStatus) throw HttpError(sink.error, *sink.errorStatus);
  fail(sink.error);
}

// The reply of a telemetry POST, kept in memory up to its cap.
struct Reply {
  Head head;
  std::string body;
  std::string error;
  bool begun = false;
};

bool onReply(Reply& reply, std::int32_t status, std::string_view block) {
  if (!reply.begun) {
    reply.begun = true;
    if (status != 200) {
      reply.error = "Statistiques refusées (HTTP " + std::to_string(status) + ").";
      return false;
    }
  }
  if (block.size() > replyLimit - reply.body.size()) {
    reply.error = "Réponse statistique trop volumineuse.";
    return false;
  }
  reply.body.append(block);
  return true;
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
  const fs::file_status status = oravel::platform::entryStatus(destination, error);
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
  if (!oravel::platform::httpAddress(url)) fail("URL invalide.");
  if (!oravel::platform::httpAvailable()) fail("Initialisation HTTPS impossible.");

  std::vector<std::string> headers{"Cache-Control: no-cache"};
  if (offset > 0) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");

  Sink sink;
  sink.destination = destination;
  sink.limit = limit;
  sink.offset = offset;
  sink.progress = &progress;
  sink.cancel = cancel;
  sink.hashing = contentHash != nullptr;
  HttpRequest request = engineRequest("GET", url, "QuarrionLauncher/1", downloadTimeouts, std::move(headers));
  request.headerLine = [&sink](std::string_view line) {
    onHeader(sink.head, line);
    return true;
  };
  request.body = [&sink](std::int32_t status, std::string_view block) { return onBlock(sink, status, block); };
  const TransferLimits limits = transferLimits();
  Watch watch;
  watch.cancel = cancel;
  if (resume) {
    watch.minimumRate = limits.minimumRate;
    watch.window = limits.rateWindow;
    holdMinimumRate(request, limits);
  } else {
    request.deadline = limits.documentDeadline;
  }
  request.progress = [&watch](const HttpProgress& moved) { return onProgress(watch, moved); };

  const HttpResult result = oravel::platform::performHttp(request);
  if (sink.callbackFailure) std::rethrow_exception(sink.callbackFailure);
  if (watch.cancelled && sink.error.empty()) sink.error = "Téléchargement annulé ou taille incorrecte.";
  if (!sink.error.empty()) raise(sink);
  if (result.outcome == oravel::platform::HttpOutcome::badAddress) fail("URL invalide.");
  if (result.outcome != oravel::platform::HttpOutcome::done) {
    // Before the head is complete nothing was received: the server could not be reached.
    if (sink.begun || sink.head.complete) fail("Téléchargement interrompu.");
    fail("Serveur injoignable. Vérifiez la connexion Internet.");
  }
  if (!sink.begun) sink.begin(result.status);  // an empty body calls no block
  if (!sink.error.empty()) raise(sink);

  if (!sink.file.close()) fail("Écriture incomplète (espace disque ?).");
  if (sink.stopped()) fail("Téléchargement annulé.");
  if (contentHash) *contentHash = std::move(sink.hash);  // set by begin() for every accepted reply
}

nlohmann::json postTelemetry(const std::string& url, const std::vector<std::string>& headers,
                             const std::string& body, const std::atomic<bool>* cancel) {
  if (!oravel::validUtf8(url) || !oravel::platform::httpAddress(url)) fail("URL statistique invalide.");
  if (!oravel::platform::httpAvailable()) fail("HTTPS indisponible.");

  Reply reply;
  HttpRequest request = engineRequest("POST", url, "QuarrionLauncher/2", postTimeouts, headers);
  request.payload = body;
  request.headerLine = [&reply](std::string_view line) {
    onHeader(reply.head, line);
    return true;
  };
  request.body = [&reply](std::int32_t status, std::string_view block) { return onReply(reply, status, block); };
  // Looked at several times a second, also while nothing arrives.
  if (cancel != nullptr) request.progress = [cancel](const HttpProgress&) { return !cancel->load(); };
  request.deadline = transferLimits().documentDeadline;

  const HttpResult result = oravel::platform::performHttp(request);
  if (cancel != nullptr && cancel->load()) fail("Envoi statistique annulé.");
  if (!reply.error.empty()) fail(reply.error);
  if (result.outcome == oravel::platform::HttpOutcome::badAddress) fail("URL statistique invalide.");
  if (result.outcome != oravel::platform::HttpOutcome::done) {
    if (reply.begun || reply.head.complete) fail("Réponse statistique interrompue.");
    fail("Statistiques temporairement indisponibles.");
  }
  if (result.status != 200) fail("Statistiques refusées (HTTP " + std::to_string(result.status) + ").");
  return parseBounded(reply.body);
}

}  // namespace qrn::updates
