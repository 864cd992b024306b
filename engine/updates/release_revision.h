#pragma once
// The one rule that names a release by its files: the build step that packs the launcher into the
// bootstrap and the publishing tool both use it, so the same files always carry the same revision
// and a bootstrap carrying the published launcher is seen as up to date.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qrn::updates {

struct ListedFile {
  std::string path;  // relative, "/" separators, UTF-8
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;
};

// Any execute bit (owner, group or others) makes a file executable in a release.
bool executableInRelease(std::filesystem::perms permissions);

// One line "path\tsize\tsha256\texecutable\n" per file in path order (byte order), with "true"
// or "false" for the execute bit.
std::string releaseListing(std::vector<ListedFile> files);
// The SHA-256 of that listing: 64 lower-case hexadecimal digits.
std::string releaseRevision(const std::vector<ListedFile>& files);

}  // namespace qrn::updates
