#pragma once
// What the sample games ask of the system beyond the contract: the tests' ways of misbehaving and
// the folder of the running program.
#include <filesystem>

namespace oravel::samples {

// Faults once (a write through a null pointer) and returns once the game's own handler has
// recovered from it.
void recoverFromOwnFault();

// Puts a named pipe at `path` in place of whatever was there.
void placePipe(const std::filesystem::path& path);

// The folder of the running program; the current folder when it cannot be told.
std::filesystem::path executableFolder();

}  // namespace oravel::samples
