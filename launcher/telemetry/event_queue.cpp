#include "launcher/telemetry/event_queue.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <random>

#include "engine/updates/client.h"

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
  const std::string id = updates::sha256Text(asciiText(event));
  event["id"] = id;
  updates::atomicJson(diagnostics / "queue" / (id + ".json"), event);
  return id;
}

void setAside(const fs::path& diagnostics, const fs::path& entry) {
  std::error_code error;
  const fs::path folder = diagnostics / "unsendable" / entry.parent_path().filename();
  for (const fs::path& part : {diagnostics / "unsendable", folder}) {
    if (fs::is_symlink(fs::symlink_status(part, error))) return;
    fs::create_directory(part, error);
  }
  // Never over an earlier file of the same name: each one set aside stays.
  const std::string name = entry.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path target = folder / (attempt == 0 ? name : name + "." + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EEXIST) return;
  }
}

}  // namespace qrn::telemetry
