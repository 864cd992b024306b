#include "tests/support/session_bus.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/build_paths.h"

namespace oravel::testing {

namespace {

// ORAVEL_SUPPORT_DIR comes from build_paths.h and locates the Python scripts.
std::string notificationService() { return std::string(ORAVEL_SUPPORT_DIR) + "/notification_service.py"; }
std::string portalService() { return std::string(ORAVEL_SUPPORT_DIR) + "/portal_service.py"; }

// A missing file gives an empty list and blank lines are skipped; a line that is not JSON makes
// parse throw.
std::vector<nlohmann::json> jsonLines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> result;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty()) result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

template <typename Read>
std::vector<nlohmann::json> waitForLines(std::size_t count, Read read) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<nlohmann::json> result = read();
  while (result.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result = read();
  }
  return result;
}

// Gives up early when process.poll() reports true, and returns false at the deadline.
bool waitForFile(const std::filesystem::path& path, platform::Process& process) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    if (process.poll()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// folder_ is declared first, so it exists before the configuration is written into it.
SessionBus::SessionBus() {
  const std::filesystem::path socket = folder_ / "bus";
  const std::filesystem::path config = folder_ / "session.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path=" << socket.string() << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  platform::ProcessStart request;
  request.executable = "/usr/bin/dbus-daemon";
  // --nofork keeps the daemon as this process's child, so killing daemon_ stops the bus.
  request.arguments = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"};
  request.inheritStandardHandles = false;
  daemon_ = platform::Process::start(request);
  // The socket file appears only once the daemon listens.
  if (!waitForFile(socket, daemon_)) throw std::runtime_error("dbus-daemon did not start");
  address_ = "unix:path=" + socket.string();
}

SessionBus::~SessionBus() {
  daemon_.kill();
  daemon_.wait(std::chrono::seconds(10));
}

NotificationRecorder::NotificationRecorder(const SessionBus& bus) {
  const std::filesystem::path ready = folder_ / "ready";
  platform::ProcessStart request;
  request.executable = "/usr/bin/python3";
  // Arguments are the bus address, the file for recorded calls, and the file to create once the
  // service is ready.
  request.arguments = {"python3", notificationService(), bus.address(), (folder_ / "calls.jsonl").string(),
                       ready.string()};
  request.inheritStandardHandles = false;
  service_ = platform::Process::start(request);
  if (!waitForFile(ready, service_)) throw std::runtime_error("the notification recorder did not start");
}

NotificationRecorder::~NotificationRecorder() {
  service_.kill();
  service_.wait(std::chrono::seconds(10));
}

// SIGSTOP freezes the service so that calls reach it and go unanswered.
void NotificationRecorder::pause() { ::kill(service_.id(), SIGSTOP); }

std::vector<nlohmann::json> NotificationRecorder::calls() const { return jsonLines(folder_ / "calls.jsonl"); }

std::vector<nlohmann::json> NotificationRecorder::waitFor(std::size_t count) const {
  return waitForLines(count, [this] { return calls(); });
}

std::vector<nlohmann::json> NotificationRecorder::closed() const { return jsonLines(folder_ / "calls.jsonl.closed"); }

std::vector<nlohmann::json> NotificationRecorder::waitForClosed(std::size_t count) const {
  return waitForLines(count, [this] { return closed(); });
}

void NotificationRecorder::invoke(std::uint32_t id, const std::string& action) const {
  // Written whole under another name first, so that the service never reads half of it.
  const std::filesystem::path request = folder_ / "calls.jsonl.invoke";
  // The temporary stream is closed at the end of this statement, before the rename makes the file
  // visible whole.
  std::ofstream(folder_ / "invoke.part") << nlohmann::json{{"id", id}, {"action", action}}.dump();
  std::filesystem::rename(folder_ / "invoke.part", request);
  // One request at a time: the next would take this one's place before the service saw it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The service removes the request file once it takes it; after 20 s this returns anyway, without
  // an error.
  while (std::filesystem::exists(request) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

PortalStandIn::PortalStandIn(const SessionBus& bus) {
  const std::filesystem::path ready = folder_ / "ready";
  platform::ProcessStart request;
  request.executable = "/usr/bin/python3";
  request.arguments = {"python3", portalService(), bus.address(), (folder_ / "calls.jsonl").string(), ready.string(),
                       (folder_ / "answer.json").string()};
  request.inheritStandardHandles = false;
  service_ = platform::Process::start(request);
  if (!waitForFile(ready, service_)) throw std::runtime_error("the portal stand-in did not start");
}

PortalStandIn::~PortalStandIn() {
  service_.kill();
  service_.wait(std::chrono::seconds(10));
}

void PortalStandIn::answer(int response, const std::vector<std::string>& uris) const {
  // Overwrites the previous answer, so each later request gets the latest one.
  std::ofstream(folder_ / "answer.json") << nlohmann::json{{"response", response}, {"uris", uris}}.dump();
}

std::vector<nlohmann::json> PortalStandIn::calls() const { return jsonLines(folder_ / "calls.jsonl"); }

std::vector<nlohmann::json> PortalStandIn::waitFor(std::size_t count) const {
  return waitForLines(count, [this] { return calls(); });
}

}  // namespace oravel::testing
