#pragma once
// Which names in a state tree or an installation folder the engine itself creates, and the one
// way the engine removes things there: never through a link, at any depth. Whatever is not an
// engine name (a player's file, a folder of another program) is never removed.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qrn::updates {

// Written first into the folder a game is being moved to; names the source, the game and the state root.
inline constexpr std::string_view moveMarkerName = "move-in-progress.json";
// In a game's state root while a move is unfinished: where from, where to.
inline constexpr std::string_view moveRecordName = "move.json";

// 64 lower-case hexadecimal digits: an object's SHA-256, a release's revision.
bool isDigestName(std::string_view name);

// A store object: a SHA-256, alone or followed by ".part" (being downloaded) or ".bundle.tmp"
// (being copied out of the bootstrap program).
bool isObjectName(std::string_view name);

// A folder below "releases": a revision, or a launcher release set aside while the bootstrap
// repairs it (revision + ".repair-" + process id + "-" + ticks).
bool isReleaseFolderName(std::string_view name);

// A document the engine keeps directly in a state root, an installation root or the launcher
// folder ("current.json", "download.json", "installation.json", the fetched manifests, the move
// marker and record, the current release's signature, a checked signature waiting for its
// installation, the accepted key lists), or the ".tmp" sibling it writes before replacing one.
bool isEngineDocumentName(std::string_view name);

// Removes `path`: a file, a link (the link itself, never what it points to) or a folder with
// everything in it, without following a link at any depth (each folder is opened as a link-safe
// folder handle, platform/folder_handle.h, and its entries removed relative to it). Folders above `path` are
// taken as they are. A missing path is no error. Returns the number of entries removed.
// Nesting deeper than 256 folders is refused (too_many_symbolic_link_levels) rather than walked.
std::uintmax_t removeWithoutFollowing(const std::filesystem::path& path, std::error_code& error) noexcept;
// The same, throwing std::filesystem::filesystem_error.
std::uintmax_t removeWithoutFollowing(const std::filesystem::path& path);

}  // namespace qrn::updates
