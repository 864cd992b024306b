#pragma once
// The files of a release folder as the manifest lists them, and the revision that names them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace oravel::publish {

struct ReleaseFile {
  std::string path;  // relative, "/" separators, UTF-8
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;  // any execute bit set
  std::filesystem::path source;
};

// Every regular file below `folder`, sorted by path (byte order). Throws std::runtime_error when
// the folder holds a symbolic link or anything that is neither a file nor a folder, so that a
// release never depends on what a link points to.
std::vector<ReleaseFile> listRelease(const std::filesystem::path& folder);

// The canonical listing and the revision of the engine's release rule
// (engine/updates/release_revision.h), shared with the bootstrap's packer: the same files
// published twice, or packed into the bootstrap, give the same revision.
std::string canonicalListing(std::vector<ReleaseFile> files);
std::string releaseRevision(const std::vector<ReleaseFile>& files);

}  // namespace oravel::publish
