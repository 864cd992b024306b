/*
 * Recognises and removes what an interrupted or finished move leaves of its own.
 * holdsOnlyEngineLeftovers checks each top-level entry with isLeftover, which accepts only a
 * regular marker temporary, an empty objects folder, or a releases folder whose release-named
 * subfolders hold nothing but empty folders. Every check uses error codes, and any error makes the
 * entry count as content. removeEngineLeftovers is meant to follow a yes from that check, while
 * the two noexcept cleaners ignore failures.
 */
#include "engine/updates/move_leftovers.h"

#include <string>
#include <system_error>

#include "engine/updates/state_tree.h"
#include "platform/entry_status.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

// A release folder written into by a copy cut short keeps the folders of its paths, which a
// manifest bounds in depth; deeper nesting is content, not a leftover.
constexpr int leftoverDepthLimit = 16;

bool isPlainFolderEntry(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(oravel::platform::entryStatus(path, error));
}

bool holdsOnlyEmptyFolders(const fs::path& folder, int depth) {
  // Depth 1 is the release folder, so a folder k levels below it is checked with depth k+1: one 15
  // levels down passes at 16, one 16 levels down is refused at 17.
  if (depth > leftoverDepthLimit) return false;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error || !isPlainFolderEntry(it->path()) || !holdsOnlyEmptyFolders(it->path(), depth + 1)) return false;
  }
  // An error on opening the folder, or on the last step, ends the loop without entering its body,
  // so it is caught here.
  return !error;
}

std::string markerTemporary() { return std::string(moveMarkerName) + ".tmp"; }

bool isLeftover(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code error;
  if (name == markerTemporary()) return fs::is_regular_file(oravel::platform::entryStatus(entry.path(), error));
  if (!isPlainFolderEntry(entry.path())) return false;
  if (name == "objects") return fs::is_empty(entry.path(), error) && !error;
  if (name != "releases") return false;
  for (fs::directory_iterator it(entry.path(), error), end; it != end; it.increment(error)) {
    if (error || !isReleaseFolderName(it->path().filename().string()) || !isPlainFolderEntry(it->path()) ||
        !holdsOnlyEmptyFolders(it->path(), 1)) {
      return false;
    }
  }
  return !error;
}

}  // namespace

bool holdsOnlyEngineLeftovers(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error || !isLeftover(*it)) return false;
  }
  return !error;
}

void removeEngineLeftovers(const fs::path& folder) {
  for (const char* name : {"releases", "objects"}) removeWithoutFollowing(folder / name);
  removeWithoutFollowing(folder / markerTemporary());
}

void removeMoveTemporaries(const fs::path& stateRoot) noexcept {
  for (const std::string& name : {std::string(moveRecordName) + ".tmp", std::string("installation.json.tmp")}) {
    std::error_code ignored;
    removeWithoutFollowing(stateRoot / name, ignored);
  }
}

void removeEmptyGameFolders(const fs::path& place) noexcept {
  for (const char* name : {"releases", "objects"}) {
    const fs::path folder = place / name;
    std::error_code error;
    if (isPlainFolderEntry(folder) && fs::is_empty(folder, error) && !error) fs::remove(folder, error);
  }
}

}  // namespace qrn::updates
