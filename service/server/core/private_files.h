#pragma once
// The service's data folder and databases hold password hashes, tokens and private messages:
// the folder is the service user's alone (0700) and its database files are 0600.
#include <cstddef>
#include <filesystem>
#include <string>

namespace oravel::service {

// Refuses (std::runtime_error, a message for the operator) a data folder that is not a folder,
// belongs to another user or that others may write to; otherwise takes away every access of
// others to it (0700).
void securePrivateFolder(const std::filesystem::path& folder);

// Creates `file` with mode 0600 when missing, or brings an existing one (and SQLite's "-wal" and
// "-shm" beside it) to 0600; never through a symbolic link. Throws std::runtime_error.
void securePrivateFile(const std::filesystem::path& file);

// The secret kept in `file` (0600, created with `bytes` random bytes when missing, atomically, so
// that every process on one data folder reads the same). Throws std::runtime_error.
std::string privateSecret(const std::filesystem::path& file, std::size_t bytes);

}  // namespace oravel::service
