/*
 * Drives a headless Chromium through chromedriver over the WebDriver HTTP protocol. The
 * constructor picks a loopback port, starts chromedriver in a session of its own, polls /status
 * until it is ready, then opens a browser session whose id every later path includes. Requests go
 * through exchange, which uses libcurl and returns the decoded JSON; call also turns a WebDriver
 * error value into an exception, while find and waitForHeading retry until the element or heading
 * shows up. The destructor deletes the session, then ends the driver's whole process group, so a
 * browser left behind is killed too.
 */
#include "tests/support/web_driver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace oravel::testing {
namespace {

using namespace std::chrono_literals;
// The key under which an element search answer holds the element's reference; find returns that
// value and later paths embed it.
constexpr const char* elementKey = "element-6066-11e4-a52e-4f735466cecf";

// A port nobody listens on right now (the driver binds it a moment later).
int freeLoopbackPort() {
  // Bound to port 0 the socket gets a free port from the kernel; it is closed before returning so
  // chromedriver can bind the port.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket >= 0) ::close(socket);
    throw std::runtime_error("aucun port libre pour chromedriver");
  }
  ::close(socket);
  // The port comes back in network byte order.
  return ntohs(address.sin_port);
}

// libcurl's write callback: returning fewer bytes than given makes curl fail the transfer, which
// exchange reports as no answer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  auto& text = *static_cast<std::string*>(sink);
  // Caps the answer at 16 MiB.
  if (text.size() > (16u << 20)) return 0;  // a page source is far smaller
  text.append(data, size * count);
  return size * count;
}

// One request to the driver: the decoded answer, or nothing when the driver could not be reached.
std::optional<nlohmann::json> exchange(const std::string& url, const std::string& method, const nlohmann::json& body,
                                       std::chrono::seconds timeout) {
  // The handle is freed on every return by the unique_ptr.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  std::string answer;
  // A null body sends an empty payload.
  const std::string payload = body.is_null() ? std::string() : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // "*" keeps any proxy setting from the environment away from these loopback requests.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for its timeout, as the tests may run other threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // With the custom method set, POSTFIELDS sends the payload under that method, DELETE included;
  // GET sends none.
  if (method != "GET") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  const CURLcode result = curl_easy_perform(curl.get());
  // The header list is only needed during the transfer.
  curl_slist_free_all(headers);
  if (result != CURLE_OK) return std::nullopt;
  // Parsing without exceptions: bad JSON gives a discarded value instead of throwing.
  auto document = nlohmann::json::parse(answer, nullptr, false);
  // A non-JSON answer is shaped as a WebDriver error, so call throws with the raw text in the
  // message.
  if (document.is_discarded()) return nlohmann::json{{"value", {{"error", "réponse illisible"}, {"message", answer}}}};
  return document;
}

}  // namespace

WebDriver::WebDriver(const std::filesystem::path& profileFolder) {
  const std::filesystem::path program = platform::findProgram("chromedriver");
  if (program.empty()) throw std::runtime_error("chromedriver introuvable (paquet chromium-driver)");
  const int port = freeLoopbackPort();
  endpoint_ = "http://127.0.0.1:" + std::to_string(port);
  platform::ProcessStart start;
  start.executable = program;
  start.arguments = {program.string(), "--port=" + std::to_string(port), "--allowed-ips=127.0.0.1"};
  // Not sharing the test's standard streams.
  start.inheritStandardHandles = false;
  start.newSession = true;  // its own process group, browser included: ended together
  driver_ = platform::Process::start(start);
  try {
    // Up to 60 s for the driver to come up, 5 s for each probe.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const auto status = exchange(endpoint_ + "/status", "GET", nullptr, 5s);
      // Missing fields read as false, so an answer without "ready" means keep waiting.
      if (status && status->value("/value/ready"_json_pointer, false)) break;
      // Stops waiting early when the driver process has already ended.
      if (!driver_.running() || std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("chromedriver ne répond pas sur " + endpoint_);
      }
      std::this_thread::sleep_for(100ms);
    }
    const nlohmann::json options = {
        {"binary", platform::findProgram("chromium").string()},
        {"args",
         {"--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
          "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
          "--disable-sync", "--user-data-dir=" + (profileFolder / "chromium").string()}}};
    const nlohmann::json answer =
        call("POST", "/session",
             {{"capabilities", {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", options}}}}}});
    // at throws when the answer has no session id.
    session_ = answer.at("sessionId");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the driver is stopped here.
    stopDriver();
    throw;
  }
}

WebDriver::~WebDriver() {
  // The session is deleted first, so the driver can close the browser itself.
  if (!session_.empty()) exchange(endpoint_ + sessionPath(""), "DELETE", nullptr, 30s);
  stopDriver();
}

void WebDriver::stopDriver() {
  // An id of 0 or less means no driver was started.
  if (driver_.id() <= 0) return;
  ::kill(-driver_.id(), SIGTERM);
  if (!driver_.wait(10s)) {
    ::kill(-driver_.id(), SIGKILL);
    driver_.wait(10s);
  }
  ::kill(-driver_.id(), SIGKILL);  // whatever of the browser outlived the driver
}

nlohmann::json WebDriver::call(const std::string& method, const std::string& path, const nlohmann::json& body) {
  // Up to 120 s per call.
  const auto answer = exchange(endpoint_ + path, method, body, 120s);
  if (!answer) throw std::runtime_error("chromedriver injoignable : " + method + " " + path);
  // WebDriver answers carry their result under "value"; a missing one reads as null.
  const nlohmann::json value = answer->value("value", nlohmann::json());
  if (value.is_object() && value.contains("error")) {
    throw std::runtime_error("WebDriver " + method + " " + path + " : " + value.value("error", "") + " : " +
                             value.value("message", ""));
  }
  return value;
}

void WebDriver::open(const std::string& url) { call("POST", sessionPath("/url"), {{"url", url}}); }

// get<std::string> throws when the value is not a string.
std::string WebDriver::currentUrl() { return call("GET", sessionPath("/url")).get<std::string>(); }

std::string WebDriver::pageSource() { return call("GET", sessionPath("/source")).get<std::string>(); }

std::string WebDriver::find(const std::string& css, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Through exchange rather than call, so a not-found error is retried instead of thrown.
    const auto answer = exchange(endpoint_ + sessionPath("/element"), "POST", {{"using", "css selector"}, {"value", css}}, 120s);
    if (answer) {
      const nlohmann::json value = answer->value("value", nlohmann::json());
      if (value.is_object() && value.contains(elementKey)) return value.at(elementKey);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The page source shows what the page held when the search gave up.
      throw std::runtime_error("élément introuvable : " + css + "\n" + pageSource());
    }
    std::this_thread::sleep_for(100ms);
  }
}

std::string WebDriver::text(const std::string& css) {
  return call("GET", sessionPath("/element/" + find(css) + "/text")).get<std::string>();
}

void WebDriver::type(const std::string& css, const std::string& text) {
  const std::string element = find(css);
  // Cleared first, so the field holds only `text` afterwards.
  call("POST", sessionPath("/element/" + element + "/clear"), nlohmann::json::object());
  call("POST", sessionPath("/element/" + element + "/value"), {{"text", text}});
}

void WebDriver::click(const std::string& css) {
  call("POST", sessionPath("/element/" + find(css) + "/click"), nlohmann::json::object());
}

void WebDriver::waitForHeading(const std::string& heading, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      // Any failure here, a missing heading or a stale element, is retried until the deadline.
      if (text("h1") == heading) return;
    } catch (const std::exception&) {
      // the page is being replaced: look again
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The last page source shows which heading the page had instead.
      throw std::runtime_error("titre « " + heading + " » attendu\n" + pageSource());
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace oravel::testing
