#include "launcher/telemetry/reporter.h"

#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/updates/bounded_json.h"
#include "launcher/online/failure.h"
#include "launcher/telemetry/bounded_file.h"
#include "launcher/telemetry/diagnostics.h"
#include "launcher/telemetry/event_queue.h"
#include "launcher/telemetry/service_answer.h"
#include "platform/file_lock.h"
#include "platform/entry_status.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t entriesPerFlush = 64;
// Queued files are written indented; anything much larger than a post could never be sent.
constexpr std::size_t queuedFileLimit = 4 * postLimit;
constexpr auto flushInterval = std::chrono::seconds(30);

void writeStatus(const fs::path& diagnostics, const std::string& error, bool sent) {
  updates::atomicJson(diagnostics / "status.json", json{{"error", error}, {"sent", sent}});
}

// The queued ".json" files to examine in this flush, in directory order (links are never read).
std::vector<fs::path> dueEntries(const fs::path& queue) {
  std::vector<fs::path> due;
  for (const fs::directory_entry& entry : fs::directory_iterator(queue)) {
    if (due.size() == entriesPerFlush) break;
    if (entry.path().extension() == ".json" && !std::filesystem::is_symlink(oravel::platform::entryStatus(entry.path()))) due.push_back(entry.path());
  }
  return due;
}

const std::string* stringMember(const json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Reporter::Reporter(updates::Client& client, std::string accountUrl, bool allowLocal)
    : Reporter(client, [root = client.root, url = std::move(accountUrl), allowLocal] {
        return online::checkPlaytestAccess(root, url, allowLocal);
      }) {}

Reporter::Reporter(updates::Client& client, AccessCheck access) : client(client), access(std::move(access)) {}

Reporter::~Reporter() {
  stopping = true;
  if (worker.joinable()) worker.join();
}

void Reporter::tick() {
  const auto now = std::chrono::steady_clock::now();
  if (running.load() || now < nextFlush) return;
  if (worker.joinable()) worker.join();
  nextFlush = now + flushInterval;
  running = true;
  try {
    worker = std::thread([this] {
      try {
        flush();
      } catch (...) {
        // The outcome is in "status.json"; the next tick tries again.
      }
      running = false;
    });
  } catch (const std::exception&) {
    running = false;
  }
}

bool Reporter::flush() {
  const fs::path diagnostics = diagnosticsDirectory(client.root, access());
  if (diagnostics.empty() || stopping) return false;
  if (!isDirectory(diagnostics)) return true;
  // Crash reports go under the queue's lock too: a detached flush and a running window must never
  // both send the same crash folder.
  using oravel::platform::LockFileReaders;
  const oravel::platform::BesideLock lock(diagnostics / "queue", LockFileReaders::everyone, &stopping);
  if (lock.outcome() == oravel::platform::BesideLock::Outcome::stopped || stopping) return false;
  if (!lock.held()) throw std::runtime_error(online::sessionLockUnavailable);
  flushCrashReports(diagnostics);
  return flushQueue(diagnostics);
}

// Called with the queue's lock held.
bool Reporter::flushQueue(const fs::path& diagnostics) {
  const fs::path queue = diagnostics / "queue";
  if (isLink(queue) || isLink(diagnostics / "profiles") || isLink(diagnostics / "sessions")) return false;
  if (!isDirectory(queue)) return true;
  try {
    const bool share = sharePerformance(client.root);
    if (isDirectory(diagnostics / "sessions")) convertReports(diagnostics, share);
    sendQueue(diagnostics, share);
  } catch (const std::exception& error) {
    try {
      writeStatus(diagnostics, error.what(), false);
    } catch (const std::exception&) {
      // The flush's own failure is the one to report.
    }
    throw;
  }
  // A flush cut short by the owner leaves the previous outcome in place.
  if (stopping) return false;
  writeStatus(diagnostics, "", true);
  return true;
}

void Reporter::sendQueue(const fs::path& diagnostics, bool share) {
  std::set<std::string> offered;  // profile hashes already offered in this flush
  for (const fs::path& file : dueEntries(diagnostics / "queue")) {
    if (stopping) return;
    const BoundedRead read = readBoundedFile(file, queuedFileLimit);
    if (read.result == BoundedRead::Result::missing) continue;  // sent meanwhile by another process
    // A file that can never be sent (not a regular file, too large, malformed, without "kind" or
    // "profileHash", or whose event exceeds a post) is set aside instead of blocking every flush.
    if (read.result != BoundedRead::Result::read) {
      setAside(diagnostics, file);
      continue;
    }
    const json event = updates::parseBoundedOrDiscarded(read.bytes);
    const std::string* kind = event.is_object() ? stringMember(event, "kind") : nullptr;
    if (kind == nullptr) {
      setAside(diagnostics, file);
      continue;
    }
    if (*kind == "performance" && !share) {
      std::error_code ignored;
      fs::remove(file, ignored);
      continue;
    }
    const std::string* hash = stringMember(event, "profileHash");
    if (hash == nullptr || asciiText(event).size() > postLimit) {
      setAside(diagnostics, file);
      continue;
    }
    if (offered.insert(*hash).second) {
      const json answer = client.post("/telemetry/profile", json{{"hash", *hash}}, &stopping);
      if (answerSays(answer, "needDetails")) {
        const BoundedRead profile = readBoundedFile(diagnostics / "profiles" / (*hash + ".json"), postLimit);
        json details = profile.result == BoundedRead::Result::read ? updates::parseBoundedOrDiscarded(profile.bytes)
                                                                   : json(json::value_t::discarded);
        if (details.is_discarded()) {
          // Without its machine profile the service cannot take the event.
          setAside(diagnostics, file);
          offered.erase(*hash);
          continue;
        }
        client.post("/telemetry/profile", json{{"hash", *hash}, {"profile", std::move(details)}}, &stopping);
      }
    }
    if (!answerSays(client.post("/telemetry/event", event, &stopping), "accepted")) {
      throw std::runtime_error("Profil statistique non reconnu.");
    }
    std::error_code ignored;
    fs::remove(file, ignored);
  }
}

}  // namespace qrn::telemetry
