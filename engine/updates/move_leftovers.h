#pragma once
// What a move, or a move cut short, leaves of the engine's own in a folder: empty folders it made
// and temporaries of its documents. Recognised so that such a folder counts as empty, and taken
// away by the next start, check or move. Private to the engine (and its tests).
#include <filesystem>

namespace qrn::updates {

// True when `folder` holds nothing but the engine's own leftovers: an empty "objects", a
// "releases" whose release folders hold only empty folders, and the temporary of a move marker.
// Anything else (a file, a link, a folder of another program) is content.
bool holdsOnlyEngineLeftovers(const std::filesystem::path& folder);

// Takes those leftovers away; call only after holdsOnlyEngineLeftovers said yes. Throws on failure.
void removeEngineLeftovers(const std::filesystem::path& folder);

// The state root's temporaries of the move record and of the installation document: a write cut
// short. Only a move writes either, and none runs while this is called. Never throws.
void removeMoveTemporaries(const std::filesystem::path& stateRoot) noexcept;

// The "objects" and "releases" folders a game left at a place it was moved away from, once they
// are empty. Never throws.
void removeEmptyGameFolders(const std::filesystem::path& place) noexcept;

}  // namespace qrn::updates
