/*
 * Locates an account's diagnostics folder and reads the player's statistics-sharing preference,
 * refusing symbolic links on the way to either. The folder name hashes the user and the agreement
 * revision together, so a new revision starts a new folder. The preference is read through
 * readBoundedFile with a 64 KiB limit.
 */
#include "launcher/telemetry/diagnostics.h"

#include <nlohmann/json.hpp>

#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"
#include "launcher/telemetry/bounded_file.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t preferencesLimit = 65536;
}

fs::path diagnosticsDirectory(const fs::path& stateRoot, const online::PlaytestAccess& access) {
  if (access.status != online::PlaytestStatus::allowed) return {};
  const fs::path telemetry = stateRoot / "telemetry";
  const fs::path playtest = telemetry / "playtest";
  const fs::path directory = playtest / updates::sha256Text(access.user + "/" + access.revision);
  if (isLink(telemetry) || isLink(playtest) || isLink(directory)) return {};
  return directory;
}

bool sharePerformance(const fs::path& stateRoot) {
  if (isLink(stateRoot / "launcher")) return false;
  const BoundedRead file = readBoundedFile(stateRoot / "launcher" / "preferences.json", preferencesLimit);
  // Only an absent file means share; a link, a FIFO, an oversized or an unreadable file falls
  // through to the refusal below.
  if (file.result == BoundedRead::Result::missing) return true;
  if (file.result != BoundedRead::Result::read) return false;
  const auto document = updates::parseBoundedOrDiscarded(file.bytes);
  if (document.is_discarded() || !document.is_object()) return false;
  const auto choice = document.find("shareStatistics");
  if (choice == document.end()) return true;
  // Only a JSON boolean true shares: a string "no" or the number 0 refuses.
  return choice->is_boolean() && choice->get<bool>();
}

}  // namespace qrn::telemetry
