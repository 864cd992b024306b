/*
 * Writes events into a diagnostics directory's queue under names taken from their content, and
 * moves files that can never be sent into an unsendable folder without overwriting earlier ones.
 * Ids are the SHA-256 of the compact, ASCII-escaped JSON text. randomId hashes 64 bytes drawn from
 * the random device.
 */
#include "launcher/telemetry/event_queue.h"

#include <cstdint>
#include <random>

#include "engine/updates/client.h"
#include "platform/atomic_replace.h"
#include "platform/entry_status.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;

std::string asciiText(const nlohmann::json& document) { return document.dump(-1, ' ', true); }

std::string randomId() {
  std::random_device device("default");
  std::string bytes;
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t value = device();
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return updates::sha256Text(bytes);
}

std::string queueEvent(const fs::path& diagnostics, nlohmann::json event) {
  event["schema"] = 1;
  // The hash covers "schema" but not "id", which is added only afterwards; asciiText throws for
  // non-UTF-8 text before any file is written.
  const std::string id = updates::sha256Text(asciiText(event));
  event["id"] = id;
  updates::atomicJson(diagnostics / "queue" / (id + ".json"), event);
  return id;
}

void setAside(const fs::path& diagnostics, const fs::path& entry) {
  std::error_code error;
  const fs::path folder = diagnostics / "unsendable" / entry.parent_path().filename();
  for (const fs::path& part : {diagnostics / "unsendable", folder}) {
    if (fs::is_symlink(oravel::platform::entryStatus(part, error))) return;
    fs::create_directory(part, error);
  }
  // Never over an earlier file of the same name: each one set aside stays.
  const fs::path name = entry.filename();
  // Tries the name itself, then name.1 up to name.99. Any result but an existing target ends the
  // loop. After 100 collisions the entry stays where it was.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path target = folder / name;
    if (attempt > 0) target += "." + std::to_string(attempt);
    const auto moved = oravel::platform::moveWithoutReplacing(entry, target);
    if (moved != oravel::platform::MoveResult::targetExists) return;
  }
}

}  // namespace qrn::telemetry
