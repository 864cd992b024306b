#pragma once
// What stands at a path itself, never what a link there names: a symbolic link here, any reparse
// point (a symbolic link, a junction) on Windows, where the standard library's symlink_status
// cannot tell. Every refusal of a link outside this layer asks here.
#include <filesystem>
#include <system_error>

namespace oravel::platform {

// As std::filesystem::symlink_status: file_type::not_found when nothing is there (and `error` set
// to no_such_file_or_directory), file_type::symlink for a link.
std::filesystem::file_status entryStatus(const std::filesystem::path& path, std::error_code& error) noexcept;
// Throws std::filesystem::filesystem_error on any failure but a missing entry.
std::filesystem::file_status entryStatus(const std::filesystem::path& path);

}  // namespace oravel::platform
