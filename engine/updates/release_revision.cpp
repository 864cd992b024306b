/*
 * Derives a release revision by applying sha256Text to a canonical listing of its files. The
 * listing has one tab-separated line per file, sorted by path, so the same files give the same
 * revision whatever order they arrive in.
 */
#include "engine/updates/release_revision.h"

#include <algorithm>

#include "engine/updates/client.h"

namespace qrn::updates {

bool executableInRelease(std::filesystem::perms permissions) {
  using std::filesystem::perms;
  // Any execute bit counts: 0744 gives true, and 0644 gives false.
  return (permissions & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

std::string releaseListing(std::vector<ListedFile> files) {
  // Sorting by path makes the listing independent of input order. Duplicate paths are kept.
  std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
  std::string listing;
  for (const ListedFile& file : files) {
    // For example, one line reads "bin/game\t12\t<sha256>\ttrue\n".
    listing += file.path + '\t' + std::to_string(file.size) + '\t' + file.sha256 + '\t' +
               (file.executable ? "true" : "false") + '\n';
  }
  return listing;
}

std::string releaseRevision(const std::vector<ListedFile>& files) { return sha256Text(releaseListing(files)); }

}  // namespace qrn::updates
