/*
 * Walks a release folder into a list of its regular files, recording each file's relative "/"
 * path, size, SHA-256, execute flag and source location, and refuses links and special files.
 * canonicalListing and releaseRevision both reduce that list through the same conversion to the
 * engine's ListedFile records, so the listing and the revision always describe the same fields.
 */
#include "service/publish/release_listing.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "engine/updates/client.h"
#include "engine/updates/release_revision.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace oravel::publish {

namespace {

// Drops the source path, so the listing and the revision depend only on what the release contains,
// not on where the folder sits on disk.
std::vector<qrn::updates::ListedFile> listed(const std::vector<ReleaseFile>& files) {
  std::vector<qrn::updates::ListedFile> result;
  result.reserve(files.size());
  for (const ReleaseFile& file : files) result.push_back({file.path, file.size, file.sha256, file.executable});
  return result;
}

}  // namespace

std::vector<ReleaseFile> listRelease(const fs::path& folder) {
  std::error_code error;
  // A failed status query also counts as "not a folder" here, so an unreadable folder is reported
  // as missing.
  if (!fs::is_directory(folder, error)) throw std::runtime_error("Dossier source introuvable : " + folder.string());

  std::vector<ReleaseFile> files;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path relative = it->path().lexically_relative(folder);
    // symlink_status does not follow links, so a link is seen and refused instead of being read
    // through.
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status))
      throw std::runtime_error("Lien symbolique refusé dans la version : " + relative.generic_string());
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status))
      throw std::runtime_error("Fichier spécial refusé dans la version : " + relative.generic_string());

    ReleaseFile file;
    file.path = utf8(relative);
    std::replace(file.path.begin(), file.path.end(), fs::path::preferred_separator, '/');
    file.size = it->file_size();
    file.sha256 = qrn::updates::sha256(it->path());
    file.executable = qrn::updates::executableInRelease(status.permissions());
    file.source = it->path();
    files.push_back(std::move(file));
  }
  if (error) throw std::runtime_error("Lecture du dossier source impossible : " + error.message());

  // Directory iteration order is unspecified; sorting by path makes the same folder always list in
  // the same order, and so give the same revision.
  std::sort(files.begin(), files.end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
  return files;
}

std::string canonicalListing(std::vector<ReleaseFile> files) { return qrn::updates::releaseListing(listed(files)); }

std::string releaseRevision(const std::vector<ReleaseFile>& files) {
  return qrn::updates::releaseRevision(listed(files));
}

}  // namespace oravel::publish
