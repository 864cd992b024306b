/*
 * Answers the same folder questions through the shell's known folders, falling back to paths under
 * the profile folder when one is missing. knownFolder frees the shell's string in every case.
 * userDataFolder asks the shell to create the roaming folder before adding its own subfolders. The
 * executable folder comes from the module file name, read into a buffer that grows until the name
 * fits.
 */
#include "platform/user_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <optional>
#include "platform/utf8_path.h"

namespace oravel::platform {
namespace {

// The shell's known folder, or nothing when the shell has none for this user.
std::optional<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id, DWORD flags) {
  PWSTR text = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, flags, nullptr, &text);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(result) && text != nullptr) folder = std::filesystem::path(text);
  ::CoTaskMemFree(text);
  return folder;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (auto profile = knownFolder(FOLDERID_Profile, 0)) return *profile;
  throw std::runtime_error("Dossier personnel introuvable.");
}

// The roaming application data folder: a player's state follows their account between machines.
std::filesystem::path userDataFolder() {
  // KF_FLAG_CREATE has the shell create the roaming folder when it is missing.
  const auto roaming = knownFolder(FOLDERID_RoamingAppData, KF_FLAG_CREATE);
  if (!roaming) throw std::runtime_error("Dossier utilisateur indisponible.");
  const std::filesystem::path folder = *roaming / "Kestrelworks" / "Quarrion";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("Impossible de créer le dossier " + utf8(folder) + " : " + error.message());
  }
  return folder;
}

std::filesystem::path userConfigFolder() {
  if (auto roaming = knownFolder(FOLDERID_RoamingAppData, 0)) return *roaming;
  return homeFolder() / "AppData" / "Roaming";
}

std::filesystem::path desktopFolder() {
  if (auto desktop = knownFolder(FOLDERID_Desktop, 0)) return *desktop;
  return homeFolder() / "Desktop";
}

std::filesystem::path executableFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) {
      throw std::runtime_error("Dossier du programme introuvable : " +
                               std::error_code(static_cast<int>(::GetLastError()), std::system_category()).message());
    }
    // A size equal to the buffer's length means the name was cut short. The buffer then doubles,
    // from MAX_PATH to twice that, and the call is retried.
    if (size < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), size)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace oravel::platform
