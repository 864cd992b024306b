// The account documents kept protected on disk, and the device key among them. The input's first
// byte picks what the rest is: the stored file itself, or the plain text sealed under this user's
// master key (what a damaged or foreign plain document would look like once unsealed); and whether
// it is read as a session or as the device key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "launcher/online/base64.h"
#include "launcher/online/credentials.h"
#include "launcher/online/device_identity.h"
#include "platform/user_protection.h"

namespace fs = std::filesystem;

namespace {

// The description the credentials are sealed with (credentials.cpp).
constexpr std::string_view sealedAs = "Quarrion device credentials";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The master key goes to a private configuration folder, never the user's own.
  const fs::path config = oravel::fuzz::scratchFolder() / "config";
  fs::create_directories(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool sealed = (data[0] & 1) != 0;
  const bool deviceKey = (data[0] & 2) != 0;
  const auto text = oravel::fuzz::text(data + 1, size - 1);
  const fs::path folder = oravel::fuzz::scratchFolder() / "online";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  const fs::path file = folder / (deviceKey ? "device-key.json" : "session.json");
  if (sealed) {
    const auto blob = oravel::platform::protectForUser(text, sealedAs);
    if (!blob) __builtin_trap();
    oravel::fuzz::writeInput(file, nlohmann::json{{"protected", qrn::online::encode64(*blob, false)}}.dump());
  } else {
    oravel::fuzz::writeInput(file, text);
  }
  try {
    if (deviceKey) {
      const qrn::online::DeviceIdentity identity(folder);
      if (identity.publicKey().empty()) __builtin_trap();
    } else {
      qrn::online::readCredentials(file);
    }
  } catch (const std::exception&) {
    // a damaged document, a foreign blob or a key that does not pair: refused with a message
  }
  return 0;
}
