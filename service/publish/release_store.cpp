/*
 * Fills a base folder with a release. baseFolder maps a "/a/b" base name to a folder under the
 * data directory. storeRelease, under a lock file, copies each distinct file content into objects/
 * named by its SHA-256, then writes the signed manifest to releases/ under its revision, and last
 * to current/ under currentManifestName. Objects already present with the right size and hash are
 * kept, so a republish copies only contents that are new or damaged.
 */
#include "service/publish/release_store.h"

#include <unistd.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "engine/updates/file_primitives.h"
#include "platform/atomic_replace.h"
#include "platform/file_lock.h"
#include "service/publish/release_signing.h"

namespace fs = std::filesystem;

namespace oravel::publish {

namespace {

bool objectMatches(const fs::path& object, const ReleaseFile& file) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(object, error);
  if (error || !fs::is_regular_file(status)) return false;
  // Size is compared before hashing, so a file of the wrong size is rejected without being read.
  if (fs::file_size(object, error) != file.size || error) return false;
  return qrn::updates::sha256(object) == file.sha256;
}

// Copies one file into the store under a temporary name, checks that the copy still hashes to
// what the manifest says (the source may have changed since it was listed), then renames it.
void copyObject(const fs::path& objects, const ReleaseFile& file) {
  const fs::path object = objects / file.sha256;
  if (objectMatches(object, file)) return;

  // The process id keeps two publishers from sharing a temporary name; a leftover from an earlier
  // run under the same id is removed first.
  const fs::path temporary = objects / (file.sha256 + ".publish-" + std::to_string(getpid()) + ".tmp");
  std::error_code error;
  fs::remove(temporary, error);
  if (!fs::copy_file(file.source, temporary, error) || error) {
    fs::remove(temporary, error);
    throw std::runtime_error("Copie impossible de " + file.path + " : " + error.message());
  }
  // Objects are always stored as 0644 whatever the source mode; the execute flag lives only in the
  // manifest.
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read, error);
  if (!objectMatches(temporary, file)) {
    fs::remove(temporary, error);
    throw std::runtime_error("Le fichier a changé pendant la publication : " + file.path);
  }
  if (platform::replaceFile(temporary, object) != platform::ReplaceResult::done) {
    fs::remove(temporary, error);
    throw std::runtime_error("Enregistrement impossible de l’objet " + file.sha256);
  }
}

}  // namespace

fs::path baseFolder(const fs::path& data, std::string_view base) {
  // "/games/demo" matches and maps to data/"games/demo"; "/a/../b" matches the pattern but fails
  // the name loop, and "/a/" fails the pattern. The leading "/" is stripped so the path joins
  // under data instead of replacing it.
  static const std::regex pattern("(/[A-Za-z0-9._-]+)+");
  const std::string text(base);
  bool valid = std::regex_match(text, pattern);
  for (std::size_t start = 1; valid && start <= text.size();) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string name = text.substr(start, end - start);
    valid = name != "." && name != "..";
    start = end + 1;
  }
  if (!valid) throw std::runtime_error("Chemin de base invalide : " + text);
  return data / text.substr(1);
}

fs::path currentManifestName(qrn::updates::Component component, const std::string& platform) {
  // Only the launcher gets a prefix: launcher with "linux-x64" gives
  // current/launcher-linux-x64.json, any other component current/linux-x64.json.
  const std::string prefix = component == qrn::updates::Component::launcher ? "launcher-" : "";
  return fs::path("current") / (prefix + platform + ".json");
}

void storeRelease(const fs::path& base, const nlohmann::json& manifest, const std::vector<ReleaseFile>& files,
                  qrn::updates::Component component, const std::string& signingKey,
                  const std::function<void(const std::string&)>& progress) {
  // The base must exist before its lock file can be created, and the lock is taken before anything
  // is written into the base.
  qrn::updates::ensureDirectory(base);
  platform::ExclusiveFileLock lock;
  switch (lock.tryLock(base / "publish.lock")) {
    case platform::LockResult::locked:
      break;
    case platform::LockResult::heldByAnother:
      throw std::runtime_error("Une autre publication est en cours dans " + base.string());
    case platform::LockResult::failed:
      throw std::runtime_error("Verrou de publication inaccessible : " + (base / "publish.lock").string());
  }

  const fs::path objects = base / "objects";
  qrn::updates::ensureDirectory(objects);
  // Files with identical content share one object, so only the first with a given hash is copied,
  // while progress is still reported for each file.
  std::set<std::string> copied;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (progress)
      progress("Objet " + std::to_string(i + 1) + "/" + std::to_string(files.size()) + " : " + files[i].path);
    if (copied.insert(files[i].sha256).second) copyObject(objects, files[i]);
  }

  qrn::updates::ensureDirectory(base / "releases");
  // The history copy is written before the current manifest, so a current manifest never names a
  // revision that is missing from releases/.
  writeSigned(base / "releases" / (manifest.at("revision").get<std::string>() + ".json"), manifest, signingKey);

  qrn::updates::ensureDirectory(base / "current");
  writeSigned(base / currentManifestName(component, manifest.at("platform").get<std::string>()), manifest,
              signingKey);
}

}  // namespace oravel::publish
