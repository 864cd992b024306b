#include "engine/updates/download_size.h"

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace fs = std::filesystem;

namespace qrn::updates {

namespace {

// The size of a regular file that is not a link, or nothing.
std::uint64_t regularSize(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(oravel::platform::entryStatus(path, error)) || error) return 0;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The contents the release in force holds at their size: an update copies them from there rather
// than fetching them.
std::set<std::string> heldByTheReleaseInForce(const Client& client) {
  std::set<std::string> held;
  try {
    const nlohmann::json current = client.installed();
    if (current.empty()) return held;
    const fs::path release = client.gameRoot();
    for (const nlohmann::json& entry : current.at("files")) {
      const fs::path file = release / oravel::fromUtf8(entry.at("path").get_ref<const std::string&>());
      if (regularSize(file) == entry.at("size").get<std::uint64_t>())
        held.insert(entry.at("sha256").get<std::string>());
    }
  } catch (const std::exception&) {
    // A release in force that cannot be read holds nothing to copy.
  }
  return held;
}

}  // namespace

std::uint64_t bytesToFetch(const Client& client, const nlohmann::json& manifest) {
  const fs::path objects = client.installationRoot() / "objects";
  std::set<std::string> seen = heldByTheReleaseInForce(client);
  std::uint64_t left = 0;
  for (const nlohmann::json& entry : manifest.at("files")) {
    const std::string& hash = entry.at("sha256").get_ref<const std::string&>();
    if (!seen.insert(hash).second) continue;
    const auto size = entry.at("size").get<std::uint64_t>();
    if (regularSize(objects / hash) == size) continue;
    const std::uint64_t partial = regularSize(objects / (hash + ".part"));
    left += partial <= size ? size - partial : size;
  }
  return left;
}

}  // namespace qrn::updates
