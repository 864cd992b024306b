/*
 * Recognizes the names the engine itself creates in a state tree, and removes a path without ever
 * following a link. removeWithoutFollowing opens the path's parent as a folder handle and passes
 * the last name to removeAt. removeAt asks the holding handle what the entry is, opens each folder
 * as a handle of its own, recurses into it, and removes every entry relative to the handle that
 * holds it. Errors travel back through one error_code while the count keeps growing, so a failed
 * removal still returns how many entries went before it.
 */
#include "engine/updates/state_tree.h"

#include <string>
#include <vector>

#include "platform/folder_handle.h"

namespace qrn::updates {
namespace fs = std::filesystem;
using oravel::platform::EntryKind;
using oravel::platform::FolderHandle;
namespace {

// Depth counts folders below the given path, starting at 0. At 256 the walk stops with
// too_many_symbolic_link_levels instead of recursing further.
constexpr int maximumDepth = 256;

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Only an entry that has vanished counts as success; every other error is passed on.
bool missing(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// Removes `name` inside the open folder `parent`; a folder is emptied through its own handle.
bool removeAt(const FolderHandle& parent, const fs::path& name, int depth, std::uintmax_t& removed,
              std::error_code& error) {
  std::error_code failure;
  const EntryKind kind = parent.kindOf(name, failure);
  if (failure) {
    error = failure;
    return false;
  }
  if (kind == EntryKind::missing) return true;
  if (kind == EntryKind::folder) {
    if (depth >= maximumDepth) {
      error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return false;
    }
    const FolderHandle folder = parent.openChild(name, failure);
    if (folder.valid()) {
      const std::vector<fs::path> names = folder.list(failure);
      bool ok = !failure;
      if (!ok) error = failure;
      for (const fs::path& child : names) {
        if (!ok) break;
        ok = removeAt(folder, child, depth + 1, removed, error);
      }
      if (!ok) return false;
      // The folder itself goes only after all its entries. One that vanished in the meantime still
      // counts as removed.
      if (!parent.removeChild(name, true, failure) && !missing(failure)) {
        error = failure;
        return false;
      }
      ++removed;
      return true;
    }
    // A folder that disappeared between kindOf and openChild is no error.
    if (missing(failure)) return true;
    // Swapped for a link or a file since it was looked at: removed below as what it now is.
    if (failure != std::errc::too_many_symbolic_link_levels && failure != std::errc::not_a_directory) {
      error = failure;
      return false;
    }
  }
  // Reached for files, links, pipes and other entries that are not folders, and for a folder that
  // openChild found replaced. Each is removed as a single entry and never followed.
  if (!parent.removeChild(name, false, failure)) {
    if (missing(failure)) return true;
    error = failure;
    return false;
  }
  ++removed;
  return true;
}

}  // namespace

bool isDigestName(std::string_view name) {
  if (name.size() != 64) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isObjectName(std::string_view name) {
  // The first 64 characters must be a digest, and the rest may only be nothing, ".part" or
  // ".bundle.tmp". So digest + ".partial" is refused.
  if (name.size() < 64 || !isDigestName(name.substr(0, 64))) return false;
  const std::string_view suffix = name.substr(64);
  return suffix.empty() || suffix == ".part" || suffix == ".bundle.tmp";
}

bool isReleaseFolderName(std::string_view name) {
  if (name.size() < 64 || !isDigestName(name.substr(0, 64))) return false;
  std::string_view rest = name.substr(64);
  if (rest.empty()) return true;
  constexpr std::string_view repair = ".repair-";
  if (!rest.starts_with(repair)) return false;
  rest.remove_prefix(repair.size());
  // The first dash splits the process id from the ticks: "412-98765" gives "412" and "98765". Both
  // "412-" and "-1" fail, because digits refuses an empty part.
  const auto dash = rest.find('-');
  return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

bool isEngineDocumentName(std::string_view name) {
  // Drops the ".tmp" of a sibling, so "current.json.tmp" is checked as "current.json".
  // "available.tmp" keeps its suffix and is matched as it is.
  if (name.ends_with(".json.tmp") || name.ends_with(".sig.tmp")) name.remove_suffix(4);
  return name == "current.json" || name == "download.json" || name == "installation.json" ||
         name == "available.tmp" || name == "launcher-available.tmp" || name == moveMarkerName ||
         name == moveRecordName || name == "current.json.sig" || name == "available.sig" ||
         name == "launcher-available.sig" || name == "trusted-keys.json";
}

std::uintmax_t removeWithoutFollowing(const fs::path& path, std::error_code& error) noexcept {
  error.clear();
  const fs::path name = path.filename();
  // A path ending in a separator, or a last entry of "." or "..", names nothing to remove. Nothing
  // is touched and invalid_argument is reported.
  if (name.empty() || name == "." || name == "..") {
    error = std::make_error_code(std::errc::invalid_argument);
    return 0;
  }
  // A bare name is removed from the current folder.
  const fs::path parentPath = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code failure;
  const FolderHandle parent = FolderHandle::open(parentPath, failure, true);
  if (!parent.valid()) {
    // A missing parent means the path is missing too, which is no error. 0 is returned either way.
    if (!missing(failure)) error = failure;
    return 0;
  }
  std::uintmax_t removed = 0;
  // The result is not needed here: removeAt reports through error and counts through removed.
  removeAt(parent, name, 0, removed, error);
  return removed;
}

std::uintmax_t removeWithoutFollowing(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t removed = removeWithoutFollowing(path, error);
  // On failure the partial count is dropped with the throw.
  if (error) throw fs::filesystem_error("remove", path, error);
  return removed;
}

}  // namespace qrn::updates
