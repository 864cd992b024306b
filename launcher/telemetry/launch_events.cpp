// Launch events and the conversion of the game's performance reports into queued events.
#include <optional>
#include <regex>
#include <stdexcept>
#include <vector>

#include "engine/updates/bounded_json.h"
#include "launcher/online/failure.h"
#include "launcher/telemetry/bounded_file.h"
#include "launcher/telemetry/diagnostics.h"
#include "launcher/telemetry/event_queue.h"
#include "launcher/telemetry/machine_profile.h"
#include "launcher/telemetry/reporter.h"
#include "platform/file_lock.h"
#include "platform/entry_status.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t sessionReportLimit = 65536;
constexpr std::size_t smallDocumentLimit = 4096;

// The installation identifier kept in the file, or "" when it is missing, a link, malformed or
// not 64 hexadecimal digits.
std::string storedInstallation(const fs::path& file) {
  // Static so the pattern is compiled once. Only lower-case digits match, so an upper-case
  // identifier counts as malformed and is replaced by launch.
  static const std::regex identifier("[0-9a-f]{64}");
  const BoundedRead read = readBoundedFile(file, smallDocumentLimit);
  if (read.result != BoundedRead::Result::read) return "";
  // A parse failure yields a non-object, which the next check turns into "".
  const json document = updates::parseBoundedOrDiscarded(read.bytes);
  if (!document.is_object()) return "";
  const auto id = document.find("id");
  // get_ref matches against the stored string without copying it; the copy is made only when the
  // identifier is returned.
  if (id == document.end() || !id->is_string() || !std::regex_match(id->get_ref<const std::string&>(), identifier)) {
    return "";
  }
  return id->get<std::string>();
}

// A folder of the telemetry tree, made with its parents; a link in its place is refused.
void makeFolder(const fs::path& folder) {
  // Only the folder itself is checked for a link; create_directories then makes any missing
  // parents.
  if (isLink(folder)) throw std::runtime_error("Lien symbolique refusé.");
  fs::create_directories(folder);
}

// The companion of a session's report: {"hash", "installation"} as strings, or nothing.
std::optional<json> companionOf(const fs::path& file) {
  const BoundedRead read = readBoundedFile(file, smallDocumentLimit);
  if (read.result != BoundedRead::Result::read) return std::nullopt;
  json companion = updates::parseBoundedOrDiscarded(read.bytes);
  if (!companion.is_object()) return std::nullopt;
  const auto hash = companion.find("hash");
  const auto installation = companion.find("installation");
  if (hash == companion.end() || !hash->is_string() || installation == companion.end() ||
      !installation->is_string()) {
    return std::nullopt;
  }
  // The whole document is returned, any extra members included; convertReports copies only "hash"
  // and "installation" out of it.
  return companion;
}

}  // namespace

// Access and the commit are checked before anything touches the disk, so a refused launch writes
// nothing, not even installation.json. Then come the installation identifier (under a lock), the
// profile file and the queued launch event. The companion and the report path come last, and only
// when performance is requested and sharing is on.
fs::path Reporter::launch(const online::PlaytestAccess& access, const std::string& commit, bool withPerformance) {
  // Exactly 40 lower-case hexadecimal digits: upper case, 39 or 41 digits and the empty string are
  // all refused.
  static const std::regex commitPattern("[0-9a-f]{40}");
  const fs::path diagnostics = diagnosticsDirectory(client.root, access);
  // An empty diagnostics path, as for an account that must still sign in, refuses the launch.
  if (diagnostics.empty() || !std::regex_match(commit, commitPattern)) return {};
  const fs::path queue = diagnostics / "queue";
  const fs::path profiles = diagnostics / "profiles";
  const fs::path sessions = diagnostics / "sessions";
  // A link in place of any of the three folders refuses the launch before anything is created.
  if (isLink(queue) || isLink(profiles) || isLink(sessions)) return {};

  const json profile = machineProfile();
  // The profile file is named after its content hash, so launches on an unchanged machine keep
  // rewriting one file instead of adding new ones.
  const std::string hash = updates::sha256Text(asciiText(profile));

  const fs::path installationFile = client.root / "telemetry" / "installation.json";
  makeFolder(installationFile.parent_path());
  // Holding the lock across the read and the write below keeps two launchers starting at once from
  // each creating a different identifier.
  const oravel::platform::BesideLock lock(installationFile, oravel::platform::LockFileReaders::everyone);
  if (!lock.held()) throw std::runtime_error(online::sessionLockUnavailable);
  // A missing or malformed stored identifier comes back "" and is replaced by a fresh one.
  std::string installation = storedInstallation(installationFile);
  if (installation.empty()) {
    installation = randomId();
    updates::atomicJson(installationFile, json{{"id", installation}});
  }

  makeFolder(queue);
  makeFolder(profiles);
  updates::atomicJson(profiles / (hash + ".json"), profile);
  // convertReports only reads reports whose stem has 64 characters, so this identifier's length
  // decides whether the game's report is ever read.
  const std::string session = randomId();
  queueEvent(diagnostics, json{{"kind", "launch"},
                               {"session", session},
                               {"commit", commit},
                               {"installation", installation},
                               {"profileHash", hash}});
  // By this point the launch event is already queued. The empty path tells the caller that the
  // game should write no report.
  if (!withPerformance || !sharePerformance(client.root)) return {};
  makeFolder(sessions);
  // The companion carries the profile hash and installation that the report's event needs.
  // convertReports sets aside a report that has none.
  updates::atomicJson(sessions / (session + ".profile.json"), json{{"hash", hash}, {"installation", installation}});
  return sessions / (session + ".json");
}

// All candidate paths are gathered before any is touched, and the walk stops between files once
// stopping is set. reported keeps, per file, the digest of the last report that was queued, so an
// unchanged report is not queued twice.
void Reporter::convertReports(const fs::path& diagnostics, bool share) {
  const fs::path sessions = diagnostics / "sessions";
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(sessions)) {
    // Links are skipped: they are never read, removed or set aside.
    if (entry.path().extension() == ".json" && !std::filesystem::is_symlink(oravel::platform::entryStatus(entry.path()))) files.push_back(entry.path());
  }
  for (const fs::path& file : files) {
    if (stopping) return;
    // With sharing off, every .json in sessions is deleted and forgotten, companions included.
    if (!share) {
      std::error_code ignored;
      fs::remove(file, ignored);
      reported.erase(file);
      continue;
    }
    const std::string session = file.stem().string();
    // Example: a companion named "<64 characters>.profile.json" has the stem "<64
    // characters>.profile", which is 72 characters long, so it is skipped here.
    if (session.size() != 64) continue;  // companions ("<session>.profile.json") among them
    const BoundedRead read = readBoundedFile(file, sessionReportLimit);
    // A larger report is never sent, but stays for the game or a change of the sharing choice.
    if (read.result == BoundedRead::Result::missing || read.result == BoundedRead::Result::tooLarge) continue;
    // Half-written, not a regular file, or unreadable: set aside; the game's next write starts afresh.
    const json report =
        read.result == BoundedRead::Result::read ? updates::parseBoundedOrDiscarded(read.bytes) : json();
    if (!report.is_object()) {
      setAside(diagnostics, file);
      continue;
    }
    // The digest is taken from the parsed document's compact dump, so a rewrite that only changes
    // whitespace is not a change.
    const std::string digest = updates::sha256Text(report.dump());
    if (const auto known = reported.find(file); known != reported.end() && known->second == digest) continue;
    const auto schema = report.find("schema");
    // A report with another schema or without samples is left untouched: neither queued nor set
    // aside.
    if (schema == report.end() || *schema != 1 || !report.contains("samples")) continue;

    const auto companion = companionOf(sessions / (session + ".profile.json"));
    json event = {{"kind", "performance"}, {"session", session}, {"report", report}};
    if (companion) {
      event["profileHash"] = companion->at("hash");
      event["installation"] = companion->at("installation");
    }
    // What queueing adds ("schema" and the 64-digit "id") counts towards the post limit too.
    json queued = event;
    queued["schema"] = 1;
    queued["id"] = std::string(64, '0');
    // A report whose wrapped event exceeds the post limit would fail on every flush, so it is set
    // aside, as is one with no companion.
    if (!companion || asciiText(queued).size() > postLimit) {
      setAside(diagnostics, file);
      continue;
    }
    queueEvent(diagnostics, std::move(event));
    // The digest is recorded only after queueEvent returns, so a report whose queueing threw is
    // tried again on the next flush.
    reported[file] = digest;
  }
}

}  // namespace qrn::telemetry
