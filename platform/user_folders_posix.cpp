/*
 * Finds per-user folders from the environment, falling back to the account's password entry for
 * the home folder. XDG data, configuration and desktop folders fall back to fixed names below
 * home. Only absolute values are taken from HOME, the XDG variables, the passwd entry and
 * xdg-user-dir; anything else falls through. The data folder is created and the others are not,
 * while the executable folder comes from /proc/self/exe.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace oravel::platform {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative or empty value falls back to the home folder, which may throw.
  if (value != nullptr && value[0] == '/') return value;
  return homeFolder() / fallback;
}

}  // namespace

std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr &&
                                                     entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  throw std::runtime_error("Dossier personnel introuvable.");
}

std::filesystem::path userDataFolder() {
  const std::filesystem::path folder = xdgFolder("XDG_DATA_HOME", ".local/share") / "Kestrelworks" / "Quarrion";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("Impossible de créer le dossier " + folder.string() + " : " + error.message());
  }
  return folder;
}

std::filesystem::path userConfigFolder() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path desktopFolder() {
  std::string answer;
  // The command runs through the shell with its errors discarded. When it is missing or prints
  // nothing absolute, the ~/Desktop default applies.
  if (FILE* pipe = ::popen("xdg-user-dir DESKTOP 2>/dev/null", "r"); pipe != nullptr) {
    std::array<char, 4096> buffer{};
    std::size_t count;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) answer.append(buffer.data(), count);
    ::pclose(pipe);
  }
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (!answer.empty() && answer[0] == '/') return answer;
  return homeFolder() / "Desktop";
}

std::filesystem::path executableFolder() {
  std::error_code error;
  // The link names the running executable; its parent is the folder.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("Dossier du programme introuvable : " + error.message());
  return executable.parent_path();
}

}  // namespace oravel::platform
