/*
 * Keeps a copy of the launcher program and its icon in the state tree's starter folder, for
 * desktop shortcuts to name. shortcutProgram writes the copy only when the running program sits
 * directly in the tree's releases folder; otherwise it names the running program.
 * refreshShortcutStarter rewrites an existing copy and swallows any failure. Each file is written
 * to a hidden temporary beside its target and then renamed over it. The copy is skipped when the
 * target already has the source's size and SHA-256.
 */
#include "launcher/window/shortcut_starter.h"

#include <array>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/updates/client.h"
#include "platform/atomic_replace.h"
#include "platform/output_file.h"
#include "platform/platform_name.h"
#include "platform/entry_status.h"

namespace fs = std::filesystem;

namespace oravel {
namespace {

constexpr const char* shortcutFailed = "Création du raccourci bureau impossible.";

// False unless the entry's status is a regular file, so any other entry in its place is always
// rewritten. Sizes are compared first, so files of different sizes are never hashed.
bool sameFile(const fs::path& copy, const fs::path& source) {
  std::error_code error;
  const fs::file_status status = oravel::platform::entryStatus(copy, error);
  if (error || !fs::is_regular_file(status)) return false;
  if (fs::file_size(copy, error) != fs::file_size(source) || error) return false;
  return qrn::updates::sha256(copy) == qrn::updates::sha256(source);
}

// Copies `source` beside `target`, then renames the copy over it: a shortcut started meanwhile
// finds the old program or the new one, never half of one. A link in place of the target is
// replaced, never written through.
void copyInPlace(const fs::path& source, const fs::path& target, bool executable) {
  if (sameFile(target, source)) return;
  // The temporary sits in the same folder as the target, named after it, e.g. .oravel.png.tmp for
  // oravel.png.
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
  platform::OutputFile out;
  bool written = out.open(temporary, platform::OutputFile::Mode::truncate, executable) ==
                 platform::OutputFile::Opened::done;
  written = written && out.copyFrom(source) && out.flushToDisk();
  // close runs even after a failed write, so the file is closed before it is removed.
  written = out.close() && written;
  if (!written || platform::replaceFile(temporary, target) != platform::ReplaceResult::done) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error(shortcutFailed);
  }
}

void writeStarter(const fs::path& programFolder, const fs::path& stateRoot) {
  const fs::path folder = starterFolder(stateRoot);
  std::error_code error;
  const fs::file_status status = oravel::platform::entryStatus(folder, error);
  // A link in place of the folder is refused, so nothing is written into the folder it points at.
  if (fs::is_symlink(status)) throw std::runtime_error("Lien symbolique refusé.");
  if (!fs::exists(status)) {
    fs::create_directory(folder, error);
    if (error) throw std::runtime_error(shortcutFailed);
    fs::permissions(folder, fs::perms::owner_all, error);
  }
  const std::string program = platform::executableName("quarrion_launcher");
  copyInPlace(programFolder / program, folder / program, true);
  // The icon is optional and is copied only when the release has one.
  if (fs::is_regular_file(programFolder / "oravel.png")) {
    copyInPlace(programFolder / "oravel.png", folder / "oravel.png", false);
  }
}

}  // namespace

fs::path starterFolder(const fs::path& stateRoot) { return stateRoot / "launcher" / "entry"; }

bool runsFromInstalledRelease(const fs::path& programFolder, const fs::path& stateRoot) {
  std::error_code error;
  // Both paths are resolved with weakly_canonical so links and ".." still compare equal. The
  // program folder must be a direct child of releases, e.g. state/launcher/releases/<revision>.
  const fs::path releases = fs::weakly_canonical(stateRoot / "launcher" / "releases", error);
  if (error) return false;
  const fs::path parent = fs::weakly_canonical(programFolder, error).parent_path();
  return !error && parent == releases;
}

fs::path shortcutProgram(const fs::path& programFolder, const fs::path& stateRoot) {
  const std::string program = platform::executableName("quarrion_launcher");
  if (!runsFromInstalledRelease(programFolder, stateRoot)) return programFolder / program;
  writeStarter(programFolder, stateRoot);
  return starterFolder(stateRoot) / program;
}

void refreshShortcutStarter(const fs::path& programFolder, const fs::path& stateRoot) {
  try {
    std::error_code error;
    // Never creates the folder: only shortcutProgram, called when a shortcut is made, does.
    if (!runsFromInstalledRelease(programFolder, stateRoot) || !fs::exists(starterFolder(stateRoot), error)) return;
    writeStarter(programFolder, stateRoot);
  } catch (const std::exception&) {
    // The copy stays as it was; it still hands over to the current release.
  }
}

}  // namespace oravel
