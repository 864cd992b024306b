/*
 * Writes a freedesktop desktop entry that runs the launcher with --state pointing at its state
 * folder, and sets the window icon from a picture file. createDesktopShortcut checks the
 * executable, picks the destination folder and builds the entry text with each path escaped
 * through the desktop-entry helpers. It then hands the text to an atomic write: a temporary file
 * in the same folder is renamed over the final name, retrying on results other than done or
 * failed. Failures surface as std::runtime_error with a message shown in French.
 */
#include "launcher/window/desktop_shortcut.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "launcher/ui/file_bytes.h"
#include "launcher/ui/picture_decoder.h"
#include "launcher/window/desktop_shortcut_entry.h"
#include "platform/atomic_replace.h"
#include "platform/folder_handle.h"
#include "platform/user_folders.h"
#include "platform/utf8_path.h"

namespace qrn {
namespace {

constexpr const char* shortcutFailed = "Création du raccourci bureau impossible.";

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string utf8OrFail(const std::filesystem::path& path) {
  try {
    return oravel::utf8(path);
  } catch (const std::exception&) {
    fail(shortcutFailed);  // a desktop entry is UTF-8 text: such a path cannot be written in it
  }
}

std::string desktopEntry(const std::filesystem::path& executable, const std::filesystem::path& stateRoot) {
  const std::filesystem::path folder = executable.parent_path();
  // Each argument is escaped by desktopExecArgument, and then the whole command line by
  // desktopEntryString. Path and Icon pass through desktopEntryString only.
  const std::string exec =
      desktopExecArgument(utf8OrFail(executable)) + " --state " + desktopExecArgument(utf8OrFail(stateRoot));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.4\n"
         "Name=Oravel Games\n"
         "Comment=Quarrion - Lanceur\n"
         "Exec=" + desktopEntryString(exec) + "\n"
         "Path=" + desktopEntryString(utf8OrFail(folder)) + "\n"
         "Icon=" + desktopEntryString(utf8OrFail(folder / "oravel.png")) + "\n"
         "Terminal=false\n"
         "Categories=Game;\n";
}

// Writes the file beside its final name and renames it over, executable by everyone: desktops
// only start a launcher file that has its executable bit.
void writeExecutableAtomically(const std::filesystem::path& target, const std::string& text) {
  // For "Quarrion - Lanceur.desktop" the temporary is ".Quarrion - Lanceur.desktop.tmp" in the
  // same folder, so the final rename stays within one directory.
  std::filesystem::path temporaryName = ".";
  temporaryName += target.filename();
  temporaryName += ".tmp";
  const std::filesystem::path temporary = target.parent_path() / temporaryName;
  std::error_code error;
  const auto folder = oravel::platform::FolderHandle::open(target.parent_path(), error, true);
  if (!folder.valid()) fail(shortcutFailed);
  // Any file already at the temporary name is removed first, and the error from this removal is
  // not checked.
  folder.removeChild(temporaryName, false, error);
  oravel::platform::FileHandle file = folder.createFile(temporaryName, error, true);
  if (!file.valid()) fail(shortcutFailed);
  const bool written = file.writeAll(text.data(), text.size());
  // close runs even when the write failed, and a short or unclosed file is deleted rather than
  // renamed into place.
  if (!file.close() || !written) {
    folder.removeChild(temporaryName, false, error);
    fail(shortcutFailed);
  }
  // Up to 41 replace attempts, 5 ms apart, so about 200 ms of waiting in all. Only results other
  // than done and failed are retried. After that, the temporary file is removed and the shortcut
  // fails.
  for (int attempt = 0;; ++attempt) {
    const auto result = oravel::platform::replaceFile(temporary, target);
    if (result == oravel::platform::ReplaceResult::done) return;
    if (result == oravel::platform::ReplaceResult::failed || attempt == 40) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  folder.removeChild(temporaryName, false, error);
  fail(shortcutFailed);
}

}  // namespace

std::filesystem::path createDesktopShortcut(const std::filesystem::path& executable,
                                            const std::filesystem::path& stateRoot,
                                            const std::filesystem::path& folder) {
  // Both paths are made absolute because the entry is started by the desktop, independent of this
  // process's current folder.
  const std::filesystem::path program = std::filesystem::absolute(executable);
  const std::filesystem::path root = std::filesystem::absolute(stateRoot);
  std::error_code error;
  // The error_code overload returns false instead of throwing, so a missing executable and a
  // failed status check both end with this message.
  if (!std::filesystem::is_regular_file(program, error)) fail("Exécutable du lanceur introuvable pour le raccourci.");

  std::filesystem::path destination = folder;
  if (destination.empty()) {
    try {
      destination = oravel::platform::desktopFolder();
    } catch (const std::exception&) {
      fail(shortcutFailed);
    }
  }
  destination = std::filesystem::absolute(destination);
  // create_directories throws std::filesystem::filesystem_error here, not the shortcut message,
  // when the folder cannot be made.
  std::filesystem::create_directories(destination);

  const std::filesystem::path link = destination / "Quarrion - Lanceur.desktop";
  writeExecutableAtomically(link, desktopEntry(program, root));
  return link;
}

void setApplicationIcon(SDL_Window* window, const std::filesystem::path& picture) {
  if (window == nullptr) return;
  // A missing, unreadable or undecodable picture leaves the window its default icon.
  const std::optional<std::vector<unsigned char>> bytes = oravel::readFileBytes(picture);
  if (!bytes) return;
  const std::optional<oravel::DecodedPicture> icon = oravel::decodePicture(*bytes);
  if (!icon) return;
  // The surface wraps icon's pixel buffer without copying it, with a row pitch of width × 4 bytes.
  // That is why it is freed here, while icon is still alive.
  if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(icon->rgba.data()),
                                                                icon->width, icon->height, 32, icon->width * 4,
                                                                SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  }
}

}  // namespace qrn
