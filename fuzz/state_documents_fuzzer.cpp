// The documents the engine and the window read back from the state folder, which anything with
// access to that folder may have changed. The input's first byte picks the document; the rest is
// its content.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>

#include "engine/updates/client.h"
#include "fuzz/fuzz_input.h"
#include "launcher/window/preferences.h"

namespace fs = std::filesystem;
using qrn::updates::Client;

namespace {

struct Document {
  const char* file;
  std::function<void(const Client&, const fs::path& root)> read;
};

const std::array<Document, 5> documents{{
    {"installation.json", [](const Client& client, const fs::path&) { client.installationRoot(); }},
    {"current.json",
     [](const Client& client, const fs::path&) {
       client.installed();
       client.gameRoot();
     }},
    {"launcher/current.json",
     [](const Client& client, const fs::path&) {
       client.installedLauncher();
       client.launcherRoot();
     }},
    {"download.json", [](const Client& client, const fs::path&) { client.pending(); }},
    {"launcher/preferences.json",
     [](const Client&, const fs::path& root) { oravel::preferences(oravel::preferencesPath(root)); }},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Document& document = documents[data[0] % documents.size()];
  const fs::path root = oravel::fuzz::scratchFolder() / "state";
  static const Client client(root, "https://updates.invalid", false, qrn::updates::Game::quarrion,
                             "https://updates.invalid/launcher");
  fs::create_directories(root / "launcher");
  for (const Document& other : documents) fs::remove(root / other.file);
  oravel::fuzz::writeInput(root / document.file, oravel::fuzz::text(data + 1, size - 1));
  try {
    document.read(client, root);
  } catch (const std::exception&) {
    // refused documents end the call with the player's message or the JSON library's error
  }
  return 0;
}
