/*
 * Uploads crash folders left by the game monitor and deletes each one the service accepts.
 * sendCrash checks one folder, posts it and removes it only after an "accepted" answer. It needs a
 * 64-digit lower-case name, no link on the way, a bounded report.json whose id matches and that
 * has a "dump" member, and a non-empty bounded dump.bin unless that member is "none". submitCrash
 * turns any exception into false. Reporter::flushCrashReports offers the folders in turn until
 * four are accepted or stopping is raised.
 */
#include "launcher/telemetry/crash_submission.h"

#include <regex>
#include <vector>

#include "engine/updates/bounded_json.h"
#include "engine/updates/state_tree.h"
#include "launcher/telemetry/bounded_file.h"
#include "launcher/telemetry/reporter.h"
#include "launcher/telemetry/service_answer.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t crashReportLimit = 1024;
constexpr std::size_t dumpLimit = 2097152;
constexpr int acceptedPerFlush = 4;

bool sendCrash(const updates::Client& client, const fs::path& diagnostics, const std::string& crashId,
               const std::atomic<bool>* cancel) {
  // The id becomes a path component, so only plain 64-digit lower-case names pass: "../crashes" or
  // upper-case names are refused before any path is built.
  static const std::regex identifier("[0-9a-f]{64}");
  if (diagnostics.empty() || !std::regex_match(crashId, identifier)) return false;
  const fs::path crashes = diagnostics / "crashes";
  const fs::path folder = crashes / crashId;
  if (isLink(crashes) || !isDirectory(folder)) return false;

  const BoundedRead reportFile = readBoundedFile(folder / "report.json", crashReportLimit);
  if (reportFile.result != BoundedRead::Result::read) return false;
  const json report = updates::parseBoundedOrDiscarded(reportFile.bytes);
  if (!report.is_object()) return false;
  const auto id = report.find("id");
  const auto dumpKind = report.find("dump");
  if (id == report.end() || *id != crashId || dumpKind == report.end()) return false;

  std::string dump;
  if (*dumpKind != "none") {
    BoundedRead dumpFile = readBoundedFile(folder / "dump.bin", dumpLimit);
    if (dumpFile.result != BoundedRead::Result::read || dumpFile.bytes.empty()) return false;
    dump = std::move(dumpFile.bytes);
  }
  if (!answerSays(client.postCrash(report, dump, cancel), "accepted")) return false;
  std::error_code ignored;
  // Removal errors are dropped: the service already holds the crash, so the result stays true.
  updates::removeWithoutFollowing(folder, ignored);
  return true;
}

}  // namespace

bool submitCrash(const updates::Client& client, const fs::path& diagnostics, const std::string& crashId,
                 const std::atomic<bool>* cancel) {
  try {
    return sendCrash(client, diagnostics, crashId, cancel);
  } catch (...) {
    return false;
  }
}

void Reporter::flushCrashReports(const fs::path& diagnostics) {
  const fs::path crashes = diagnostics / "crashes";
  if (isLink(crashes) || !isDirectory(crashes)) return;
  std::vector<std::string> names;
  std::error_code error;
  // Names are gathered before any upload, so deleting accepted folders never disturbs the listing;
  // an iteration error ends it with the names read so far.
  for (fs::directory_iterator entry(crashes, error), end; !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  int accepted = 0;
  for (const std::string& name : names) {
    if (stopping) return;
    // Only accepted folders count towards the four, so invalid or refused folders never use up a
    // flush.
    if (submitCrash(client, diagnostics, name, &stopping) && ++accepted == acceptedPerFlush) return;
  }
}

}  // namespace qrn::telemetry
