#pragma once
// Replaces a file by another in one step, durably by default: the source is flushed to disk,
// renamed over the target, then the folder is flushed.
#include <filesystem>

namespace oravel::platform {

enum class ReplaceResult {
  done,
  busy,    // the target is held by someone else right now: worth retrying
  failed,  // any other error
};

enum class Durability {
  flushed,  // the new content and the rename survive a power loss once this returns
  deferred, // the caller flushes later (or can tell a lost file from a good one by its content)
};

ReplaceResult replaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                          Durability durability = Durability::flushed);

enum class MoveResult {
  done,
  targetExists,  // something, a link included, already has the target's name: nothing moved
  failed,
};

// Renames `source` to `target` in one step unless the target exists (renameat2 with
// RENAME_NOREPLACE here, MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows).
MoveResult moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes a file's data (and, for a folder, its entries) to disk. False on failure.
bool flushToDisk(const std::filesystem::path& path);

}  // namespace oravel::platform
