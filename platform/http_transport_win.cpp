// WinHTTP in its synchronous mode, driven from a worker thread: the calling thread runs every
// handler itself, about once a second while nothing moves, and holds the deadline and the lowest
// rate. Stopping an exchange closes its request and returns at once; the worker's own timeouts
// (never longer than the caller's limits) end a call that the close did not.
#include "platform/http_transport.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/wide_text_win.h"

namespace oravel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t defaultBlock = 16384;
constexpr std::size_t queuedBytesLimit = 1 << 20;  // the worker waits while this much is not yet handed on
constexpr milliseconds tick{1000};
constexpr int defaultReceiveMs = 30000;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with its query, without a fragment
};

std::optional<Address> parsedAddress(const std::string& url) {
  const auto wide = wideFromUtf8(url);
  if (!wide || wide->empty() || wide->size() > 65535) return std::nullopt;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  if (parts.dwHostNameLength == 0) return std::nullopt;
  const std::wstring_view scheme(parts.lpszScheme, parts.dwSchemeLength);
  if (scheme.size() != (parts.nScheme == INTERNET_SCHEME_HTTPS ? 5u : 4u)) return std::nullopt;
  Address address;
  address.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  address.port = parts.nPort;
  address.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  address.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  address.path = address.path.substr(0, address.path.find(L'#'));
  if (address.path.empty() || address.path[0] != L'/') address.path.insert(0, 1, L'/');
  return address;
}

HINTERNET openSession(const std::wstring& agent) {
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  // Systems before Windows 8.1 know only the configured proxy.
  if (session == nullptr) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return session;
}

// One session per thread for reused connections, kept for the thread's life (WinHTTP pools the
// connections of a session). A new user agent makes a new session.
HINTERNET threadSession(const std::wstring& agent) {
  struct Held {
    Internet session;
    std::wstring agent;
  };
  thread_local Held held;
  if (!held.session || held.agent != agent) {
    held.session.reset(openSession(agent));
    held.agent = agent;
  }
  return held.session.get();
}

// What the worker hands to the calling thread, in order.
struct Event {
  enum Kind { sent, head, block, finished } kind = block;
  std::vector<std::string> lines;  // head: the response head, line by line, each with its CRLF
  std::int32_t status = 0;
  std::uint64_t expected = 0;
  std::string bytes;
  bool complete = false;  // finished: the body came whole

  static Event of(Kind kind) {
    Event event;
    event.kind = kind;
    return event;
  }
};

// What the worker needs, kept alive by whichever of the two threads ends last: a worker still
// blocked in WinHTTP when the exchange is given up on is left to its own timeouts.
struct Shared {
  std::wstring method;
  std::wstring headers;
  std::string payload;
  bool withBody = false;
  Address address;
  HINTERNET session = nullptr;
  Internet ownedSession;
  bool followRedirects = false;
  int connectMs = 60000;
  DWORD receiveMs = defaultReceiveMs;
  std::size_t blockSize = defaultBlock;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  std::size_t queued = 0;
  bool stop = false;
  bool workerDone = false;
  HINTERNET request = nullptr;

  // The request handle, or null once the exchange was stopped.
  HINTERNET live() {
    std::lock_guard lock(mutex);
    return stop ? nullptr : request;
  }

  void cancel() {
    std::lock_guard lock(mutex);
    stop = true;
    if (request != nullptr) WinHttpCloseHandle(request);
    request = nullptr;
    changed.notify_all();
  }

  // False when the exchange was stopped meanwhile.
  bool push(Event event) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stop || queued < queuedBytesLimit; });
    if (stop) return false;
    queued += event.bytes.size();
    events.push_back(std::move(event));
    changed.notify_all();
    return true;
  }

  void finish(bool complete) {
    std::lock_guard lock(mutex);
    if (request != nullptr) WinHttpCloseHandle(request);
    request = nullptr;
    Event event = Event::of(Event::finished);
    event.complete = complete;
    events.push_back(std::move(event));
    changed.notify_all();
  }

  bool configure(HINTERNET handle) {
    DWORD redirects =
        followRedirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    DWORD receive = receiveMs;
    // The wait for the answer's head is bounded by its own option: WinHttpSetTimeouts alone does
    // not bound it everywhere.
    return WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects) &&
           WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies) &&
           WinHttpSetTimeouts(handle, connectMs, connectMs, static_cast<int>(receive), static_cast<int>(receive)) &&
           WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive);
  }

  void work() {
    const Internet connection(WinHttpConnect(session, address.host.c_str(), address.port, 0));
    if (!connection) return finish(false);
    {
      std::lock_guard lock(mutex);
      if (stop) return;
      request = WinHttpOpenRequest(connection.get(), method.c_str(), address.path.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   address.secure ? WINHTTP_FLAG_SECURE : 0);
    }
    HINTERNET handle = live();
    if (handle == nullptr || !configure(handle)) return finish(false);
    const DWORD bodySize = withBody ? static_cast<DWORD>(payload.size()) : 0;
    if (!WinHttpSendRequest(handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : DWORD(-1), withBody ? payload.data() : nullptr, bodySize, bodySize,
                            0)) {
      return finish(false);
    }
    if (withBody && !push(Event::of(Event::sent))) return;
    if ((handle = live()) == nullptr) return;
    // A timeout here is 12002 (ERROR_WINHTTP_TIMEOUT) or, on some systems, the socket's own 10060
    // (WSAETIMEDOUT): both are a failed exchange.
    if (!WinHttpReceiveResponse(handle, nullptr)) return finish(false);
    DWORD status = 0;
    DWORD statusSize = sizeof status;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
      return finish(false);
    }
    Event head = Event::of(Event::head);
    head.lines = headLines(handle);
    head.status = static_cast<std::int32_t>(status);
    const std::optional<std::uint64_t> announced = contentLength(handle);
    head.expected = announced.value_or(0);
    if (!push(std::move(head))) return;

    std::uint64_t received = 0;
    for (;;) {
      if ((handle = live()) == nullptr) return;
      // What is there now, so that a slow body comes block by block.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(handle, &available)) return finish(false);
      if (available == 0) break;
      Event block = Event::of(Event::block);
      block.bytes.resize(std::min<std::size_t>(available, blockSize));
      DWORD read = 0;
      if (!WinHttpReadData(handle, block.bytes.data(), static_cast<DWORD>(block.bytes.size()), &read)) {
        return finish(false);
      }
      if (read == 0) break;
      block.bytes.resize(read);
      received += read;
      if (!push(std::move(block))) return;
    }
    // A connection closed before the announced length is a broken answer, not a short one. An
    // answer to HEAD, a 1xx, 204 or 304 has no body whatever its length says.
    const bool bodiless = method == L"HEAD" || status < 200 || status == 204 || status == 304;
    finish(!announced || bodiless || received == *announced);
  }

  static std::vector<std::string> headLines(HINTERNET handle) {
    DWORD size = 0;
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (size == 0 || !WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                          raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    raw.resize(size / sizeof(wchar_t));
    // Header values are bytes; WinHTTP widened them one byte to one character.
    std::string text;
    for (const wchar_t c : raw) text.push_back(static_cast<char>(c & 0xFF));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        lines.push_back(text.substr(at) + "\r\n");
        break;
      }
      lines.push_back(text.substr(at, end + 2 - at));
      at = end + 2;
    }
    if (lines.empty() || lines.back() != "\r\n") lines.push_back("\r\n");
    return lines;
  }

  // The announced body length; nothing when there is none or it is not a plain number.
  static std::optional<std::uint64_t> contentLength(HINTERNET handle) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX) ||
        text[0] == L'\0') {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
      if (*c < L'0' || *c > L'9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return value;
  }
};

int receiveTimeoutMs(const HttpRequest& request) {
  milliseconds limit{defaultReceiveMs};
  if (request.lowSpeedTime.count() > 0) limit = std::min<milliseconds>(limit, request.lowSpeedTime);
  if (request.deadline.count() > 0) limit = std::min(limit, request.deadline);
  return static_cast<int>(std::max<milliseconds>(limit, milliseconds(1)).count());
}

// The worker thread of one exchange. Leaving before the worker ended (a stop, a handler that threw)
// stops the exchange: closing the request ends a blocked call on most systems; where it does not,
// the worker is let go and ends on its own timeouts, holding only what it shares.
class Worker {
 public:
  explicit Worker(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    thread_ = std::thread([shared = shared_] {
      shared->work();
      std::lock_guard lock(shared->mutex);
      shared->workerDone = true;
      shared->changed.notify_all();
    });
  }
  ~Worker() {
    if (!thread_.joinable()) return;
    shared_->cancel();
    std::unique_lock lock(shared_->mutex);
    if (shared_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return shared_->workerDone; })) {
      lock.unlock();
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void join() { thread_.join(); }

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Runs the handlers on the calling thread with what the worker hands over, and holds the deadline,
// the lowest rate and the handlers' wish to stop.
HttpResult drive(const HttpRequest& request, const std::shared_ptr<Shared>& shared) {
  const Clock::time_point start = Clock::now();
  Worker worker(shared);
  HttpResult result;
  HttpProgress progress;
  Clock::time_point windowStart = start;
  std::uint64_t windowMoved = 0;
  bool finished = false;
  std::optional<HttpOutcome> stopped;
  while (!finished && !stopped) {
    std::deque<Event> events;
    {
      std::unique_lock lock(shared->mutex);
      shared->changed.wait_for(lock, tick, [&] { return !shared->events.empty(); });
      events.swap(shared->events);
      shared->queued = 0;
    }
    shared->changed.notify_all();
    bool moved = false;
    for (Event& event : events) {
      if (stopped || finished) break;
      switch (event.kind) {
        case Event::sent:
          progress.sent = shared->payload.size();
          windowMoved += progress.sent;
          moved = true;
          break;
        case Event::head:
          result.status = event.status;
          progress.expected = event.expected;
          for (const std::string& line : event.lines) {
            if (request.headerLine && !request.headerLine(line)) {
              stopped = HttpOutcome::aborted;
              break;
            }
          }
          break;
        case Event::block:
          progress.received += event.bytes.size();
          windowMoved += event.bytes.size();
          moved = true;
          if ((request.body && !request.body(result.status, event.bytes)) ||
              (request.progress && !request.progress(progress))) {
            stopped = HttpOutcome::aborted;
          }
          break;
        case Event::finished:
          finished = true;
          result.outcome = event.complete ? HttpOutcome::done : HttpOutcome::failed;
          break;
      }
    }
    if (finished || stopped) break;
    if (!moved && request.progress && !request.progress(progress)) {
      stopped = HttpOutcome::aborted;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (request.deadline.count() > 0 && now - start >= request.deadline) stopped = HttpOutcome::failed;
    // Too slow: fewer than lowSpeedBytes a second over a whole window.
    if (request.lowSpeedBytes > 0 && request.lowSpeedTime.count() > 0 && now - windowStart >= request.lowSpeedTime) {
      const auto seconds = static_cast<std::uint64_t>(request.lowSpeedTime.count());
      if (windowMoved < request.lowSpeedBytes * seconds) stopped = HttpOutcome::failed;
      windowStart = now;
      windowMoved = 0;
    }
  }
  if (stopped) result.outcome = *stopped;
  else worker.join();
  return result;
}

}  // namespace

bool httpAddress(const std::string& url) { return parsedAddress(url).has_value(); }

bool httpAvailable() {
  static const bool available = [] {
    const Internet session(openSession(L"Quarrion"));
    return session != nullptr;
  }();
  return available;
}

HttpResult performHttp(const HttpRequest& request) {
  HttpResult result;
  std::optional<Address> address = parsedAddress(request.url);
  if (!address) {
    result.outcome = HttpOutcome::badAddress;
    return result;
  }
  const auto agent = wideFromUtf8(request.userAgent);
  const auto method = wideFromUtf8(request.method);
  if (!agent || !method || method->empty()) return result;
  auto shared = std::make_shared<Shared>();
  shared->method = *method;
  for (const std::string& line : request.headers) {
    const auto wide = wideFromUtf8(line);
    if (!wide) return result;
    shared->headers += *wide + L"\r\n";
  }
  shared->withBody = request.method != "GET";
  if (shared->withBody) {
    if (request.payload.size() > ULONG_MAX) return result;
    shared->payload.assign(request.payload);
  }
  shared->address = std::move(*address);
  shared->followRedirects = request.followRedirects;
  if (request.connectTimeout.count() > 0) {
    shared->connectMs = static_cast<int>(std::min<long long>(request.connectTimeout.count(), INT_MAX));
  }
  shared->receiveMs = static_cast<DWORD>(receiveTimeoutMs(request));
  if (request.bodyBlock > 0) shared->blockSize = std::min<std::size_t>(request.bodyBlock, ULONG_MAX);
  // The certificate authorities trusted are the system's: on Windows an extra authority is added
  // to the user's store, never trusted for one exchange.
  if (request.reuseConnection) {
    shared->session = threadSession(*agent);
  } else {
    shared->ownedSession.reset(openSession(*agent));
    shared->session = shared->ownedSession.get();
  }
  if (shared->session == nullptr) return result;
  return drive(request, shared);
}

}  // namespace oravel::platform
