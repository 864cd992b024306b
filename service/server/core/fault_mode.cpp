/*
 * Parses test faults from JSON, keeps them per request path under one mutex, and applies them to
 * requests as they come, next to a capped log of request heads. setFaults turns one object or an
 * array into Fault values through Fault::fromJson and replaces each named path's list whole. apply
 * copies a path's live faults under the lock, spending counted ones, then stalls and fills
 * BodyFaults outside it. install exposes setting, clearing, reading and emptying both tables on
 * routes under /_test/, which record leaves out of the log.
 */
#include "service/server/core/fault_mode.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/updates/bounded_json.h"
#include "service/server/core/router.h"

namespace oravel::service {
namespace {

// Requests under this prefix are the control routes themselves and are never logged.
constexpr std::string_view controlPrefix = "/_test/";
constexpr std::uint64_t longestStall = 600000;  // ms
// Past this many entries, later requests are dropped; older ones are never evicted.
constexpr std::size_t longestLog = 100000;       // requests kept

// The member must be a JSON number stored as unsigned, so a negative or fractional value is
// rejected; a missing key makes at() throw a json exception, which fromJson rewraps.
std::uint64_t unsignedMember(const nlohmann::json& description, const char* key) {
  const auto& value = description.at(key);
  if (!value.is_number_unsigned()) throw std::invalid_argument(std::string("\"") + key + "\" doit être un entier positif");
  return value.get<std::uint64_t>();
}

}  // namespace

// The path is only checked here, not stored: setFaults reads it again to key the fault. Each kind
// reads only its own members, so {"kind":"stall","ms":500} yields milliseconds 500 and leaves the
// others at zero.
Fault Fault::fromJson(const nlohmann::json& description) {
  if (!description.is_object()) throw std::invalid_argument("une panne est un objet JSON");
  Fault fault;
  const auto path = description.find("path");
  if (path == description.end() || !path->is_string() || !path->get<std::string>().starts_with("/")) {
    throw std::invalid_argument("\"path\" doit être un chemin commençant par /");
  }
  const auto kind = description.find("kind");
  if (kind == description.end() || !kind->is_string()) throw std::invalid_argument("\"kind\" manquant");
  fault.kind = kind->get<std::string>();
  // JSON errors from at() or value(), such as a missing member or a location that is not a string,
  // become invalid_argument so that callers catch one type.
  try {
    if (fault.kind == "status") {
      const auto status = unsignedMember(description, "status");
      if (status < 200 || status > 599) throw std::invalid_argument("\"status\" hors de 200 à 599");
      fault.status = static_cast<int>(status);
      // The location is sent only when the status is 3xx.
      fault.location = description.value("location", std::string("/"));
    } else if (fault.kind == "cut" || fault.kind == "extra") {
      fault.bytes = unsignedMember(description, "bytes");
    } else if (fault.kind == "stall") {
      fault.milliseconds = unsignedMember(description, "ms");
      if (fault.milliseconds > longestStall) throw std::invalid_argument("\"ms\" au-delà de 600000");
    } else if (fault.kind == "throttle") {
      fault.bytesPerSecond = unsignedMember(description, "bytesPerSecond");
      if (fault.bytesPerSecond == 0) throw std::invalid_argument("\"bytesPerSecond\" nul");
    } else if (fault.kind == "wrongContentRange") {
      // Left empty, serveFile makes up a range off by one byte.
      fault.contentRange = description.value("contentRange", std::string());
    } else if (fault.kind != "ignoreRange") {
      throw std::invalid_argument("genre de panne inconnu : " + fault.kind);
    }
    // A count given as 0 keeps the fault listed but never applies it.
    if (description.contains("times")) fault.times = unsignedMember(description, "times");
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("panne mal décrite : ") + error.what());
  }
  return fault;
}

void FaultMode::setFaults(const nlohmann::json& descriptions) {
  const nlohmann::json list = descriptions.is_array() ? descriptions : nlohmann::json::array({descriptions});
  // Every description is parsed before the lock is taken, so one bad entry throws and leaves the
  // table as it was.
  std::map<std::string, std::vector<Fault>> parsed;
  for (const auto& description : list) {
    Fault fault = Fault::fromJson(description);
    parsed[description.at("path").get<std::string>()].push_back(std::move(fault));
  }
  std::lock_guard lock(mutex_);
  // A path named again gets exactly the faults given now.
  for (auto& [path, faults] : parsed) faults_[path] = std::move(faults);
}

void FaultMode::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void FaultMode::record(const httplib::Request& request) {
  if (request.path.starts_with(controlPrefix)) return;
  nlohmann::json entry = {{"method", request.method},
                          {"path", request.path},
                          {"range", request.get_header_value("Range")},
                          {"userAgent", request.get_header_value("User-Agent")},
                          {"cacheControl", request.get_header_value("Cache-Control")},
                          {"contentType", request.get_header_value("Content-Type")}};
  std::lock_guard lock(mutex_);
  if (requests_.size() < longestLog) requests_.push_back(std::move(entry));
}

bool FaultMode::apply(const httplib::Request& request, httplib::Response& response, BodyFaults& body) {
  std::vector<Fault> active;
  {
    std::lock_guard lock(mutex_);
    const auto found = faults_.find(request.path);
    if (found == faults_.end()) return false;
    for (auto& fault : found->second) {
      // A counted fault at 2 applies to the next two requests, then stays in the list, skipped.
      if (fault.times && *fault.times == 0) continue;
      if (fault.times) --*fault.times;
      active.push_back(fault);
    }
  }
  // Every stall runs before any other fault, and stalls add up: two of 500 ms sleep one second
  // before a status or body is given.
  for (const auto& fault : active) {
    if (fault.kind == "stall") std::this_thread::sleep_for(std::chrono::milliseconds(fault.milliseconds));
  }
  for (const auto& fault : active) {
    // The first status fault ends the loop and the caller gets true; body faults listed before it
    // are already in `body`, and counted faults after it were still spent.
    if (fault.kind == "status") {
      if (fault.status >= 300 && fault.status < 400) response.set_header("Location", fault.location);
      answerJson(response, fault.status, {{"error", "panne de test"}, {"status", fault.status}});
      return true;
    }
    if (fault.kind == "ignoreRange") body.ignoreRange = true;
    if (fault.kind == "wrongContentRange") {
      body.wrongContentRange = true;
      body.contentRange = fault.contentRange;
    }
    // A later fault of the same kind overwrites an earlier one.
    if (fault.kind == "cut") body.cutAfter = fault.bytes;
    if (fault.kind == "extra") body.extraBytes = fault.bytes;
    if (fault.kind == "throttle") body.bytesPerSecond = fault.bytesPerSecond;
  }
  return false;
}

void FaultMode::install(httplib::Server& server) {
  server.Post("/_test/faults", cappedBody([this](const httplib::Request& request, httplib::Response& response) {
    // Any exception, from parsing or from a bad description, becomes a 400 with its message, and
    // the faults already set stay as they were.
    try {
      setFaults(qrn::updates::parseBounded(request.body));
      answerJson(response, 200, {{"ok", true}});
    } catch (const std::exception& error) {
      answerJson(response, 400, {{"error", error.what()}});
    }
  }));
  server.Delete("/_test/faults", [this](const httplib::Request&, httplib::Response& response) {
    clearFaults();
    answerJson(response, 200, {{"ok", true}});
  });
  server.Get("/_test/requests", [this](const httplib::Request&, httplib::Response& response) {
    // The lock keeps record from appending while the log is answered.
    std::lock_guard lock(mutex_);
    answerJson(response, 200, requests_);
  });
  server.Delete("/_test/requests", [this](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      // An empty log lets the cap count afresh.
      requests_ = nlohmann::json::array();
    }
    answerJson(response, 200, {{"ok", true}});
  });
}

}  // namespace oravel::service
