// Asking the update service for the current release and installing one. Every file is fetched
// once per distinct SHA-256 into the object store, verified, copied into the release folder, and
// only then does "current.json" switch to the new release: an interrupted installation always
// leaves the previous release usable.
#include <map>
#include <set>
#include <vector>

#include "engine/updates/activation.h"
#include "engine/updates/bounded_json.h"
#include "engine/updates/cleanup.h"
#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/local_sources.h"
#include "engine/updates/release_signature.h"
#include "engine/updates/serial_worker.h"
#include "engine/updates/state_tree.h"
#include "engine/updates/transfer.h"
#include "platform/atomic_replace.h"
#include "platform/output_file.h"
#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace qrn::updates {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t manifestLimit = jsonSizeLimit;
// A manifest is stored as received, and wrapped one level deeper in "download.json": kept well
// below the depth any state document may have.
constexpr std::size_t manifestDepthLimit = 8;

void refuseLink(const fs::path& path) {
  if (fs::is_symlink(oravel::platform::entryStatus(path))) fail("Lien symbolique refusé.");
}

// A regular file, not reached through a link, of exactly `size` bytes.
bool regularOfSize(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  if (!fs::is_regular_file(oravel::platform::entryStatus(path, error))) return false;
  const auto actual = fs::file_size(path, error);
  return !error && actual == size;
}

// A regular file, not reached through a link, whose content has this SHA-256. An unreadable file
// does not match.
bool holdsContent(const fs::path& path, const std::string& hash) {
  if (!fs::is_regular_file(oravel::platform::entryStatus(path))) return false;
  try {
    return sha256(path) == hash;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// A store object counts only when its size and content are those the manifest names.
bool storedObjectMatches(const fs::path& object, std::uint64_t size, const std::string& hash) {
  return regularOfSize(object, size) && holdsContent(object, hash);
}

// Copies through a sibling named with "~", which no manifest path may contain, so that repairing
// the current release never leaves a half-written file in it. The copy is on disk before it takes
// the file's name (copies run on a worker thread, so that wait overlaps the next download), and
// its pages then leave the page cache: the store object holds the same bytes there, and a large
// release would otherwise evict the rest of the machine's cache and slow the next allocations.
void copyFile(const fs::path& source, const fs::path& target, bool executable) {
  fs::path temporary = target;
  temporary += ".~copy";
  oravel::platform::OutputFile copy;
  const auto opened = copy.open(temporary, oravel::platform::OutputFile::Mode::truncate, executable);
  if (opened == oravel::platform::OutputFile::Opened::link) fail("Lien symbolique refusé.");
  if (opened != oravel::platform::OutputFile::Opened::done) fail("Écriture impossible : " + shown(target));
  const bool copied = copy.copyFrom(source) && copy.flushToDisk();
  if (copied) copy.dropCachedPages();
  if (!copy.close() || !copied) fail("Écriture incomplète (espace disque ?).");
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) fail("Écriture impossible : " + shown(target));
}

// Flushes the folder entries leading to the release's files (each file was flushed before its
// rename), so that "current.json" never names a release a power cut could leave half-written.
void flushRelease(const std::vector<fs::path>& files, const fs::path& base) {
  std::set<fs::path> folders;
  for (const fs::path& file : files) {
    for (fs::path folder = file.parent_path(); folder != base && folder.has_relative_path();
         folder = folder.parent_path()) {
      if (!folders.insert(folder).second) break;
    }
  }
  folders.insert(base);
  for (const fs::path& folder : folders) {
    if (!oravel::platform::flushToDisk(folder)) fail("Écriture incomplète (espace disque ?).");
  }
}

// Bytes accounted for while `hash` downloads: the bytes gained over what its ".part" held at the
// start, once per entry sharing the hash. A server that restarts the file lowers the count.
std::uint64_t downloadedSoFar(std::uint64_t done, std::uint64_t written, std::uint64_t start, std::uint64_t count) {
  if (written >= start) return done + (written - start) * count;
  const std::uint64_t lost = (start - written) * count;
  return lost > done ? 0 : done - lost;
}

// Removes the fetched files however the check ends.
struct RemovedOnExit {
  std::vector<fs::path> files;
  ~RemovedOnExit() {
    for (const fs::path& file : files) {
      std::error_code ignored;
      fs::remove(file, ignored);
    }
  }
};

// The signature document published beside a manifest, fetched under the same rules (no cache,
// the document deadline) and capped far lower. None published: the release is not signed.
std::string fetchSignature(const std::string& address, const fs::path& destination, const std::atomic<bool>& cancel) {
  try {
    download(address + ".sig", destination, signatureSizeLimit, {}, &cancel, false);
  } catch (const HttpError& error) {
    if (error.status == 404) fail(unsignedRelease);
    throw;
  }
  return readBoundedText(destination, signatureSizeLimit);
}

// The studio's key list ("current/keys.json" and its signature) of a service base, merged into
// the tree's accepted lists when a key the tree trusts signed it (nothing is written yet).
nlohmann::json fetchKeyList(const fs::path& root, const std::string& base, const std::atomic<bool>& cancel) {
  const fs::path list = root / "keys-available.tmp";
  const fs::path signature = root / "keys-available.tmp.sig";
  refuseLink(list);
  refuseLink(signature);
  const RemovedOnExit fetched{{list, signature}};
  const std::string address = base + "/current/keys.json";
  try {
    download(address, list, keyListSizeLimit, {}, &cancel, false);
  } catch (const HttpError& error) {
    if (error.status == 404) fail(unsignedRelease);
    throw;
  }
  const std::string signatureText = fetchSignature(address, signature, cancel);
  return mergedKeyList(root, readBoundedText(list, keyListSizeLimit), signatureText);
}

// The installed release of the component, or nothing when none is (or it cannot be read).
nlohmann::json installedOrNothing(const Client& client, Component component) {
  try {
    return client.installedComponent(component);
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

// A release published before the one installed is never installed over it.
void refuseDowngrade(const nlohmann::json& manifest, const nlohmann::json& installed) {
  if (installed.empty() || installed.value("revision", std::string()) == manifest.at("revision")) return;
  if (sequenceOf(manifest) < sequenceOf(installed)) fail(olderRelease);
}

// The signature that goes with `manifest`: the one of the download it resumes, which must still
// match, else the one its check verified or the one kept with the current release. Empty when
// the manifest comes with none (handed in by the program itself).
nlohmann::json signatureFor(const Client& client, const nlohmann::json& manifest, const fs::path& base,
                            Component component) {
  const std::string text = canonicalText(manifest);
  const KeyRing keys = trustedKeys(client.root);
  const fs::path pendingFile = base / "download.json";
  refuseLink(pendingFile);
  if (fs::exists(oravel::platform::entryStatus(pendingFile))) {
    nlohmann::json pending;
    try {
      pending = read(pendingFile);
    } catch (const nlohmann::json::exception&) {
      // A broken pending document is simply replaced below.
    }
    if (pending.is_object() && pending.value("manifest", nlohmann::json()) == manifest && pending.contains("signature")) {
      requireSigned(keys, text, pending["signature"]);
      return pending["signature"];
    }
  }
  for (const fs::path& file : {checkedSignaturePath(client.root, component), base / "current.json.sig"}) {
    refuseLink(file);
    if (!fs::exists(oravel::platform::entryStatus(file))) continue;
    const nlohmann::json signature = parseSignature(readBoundedText(file, signatureSizeLimit));
    if (signedBy(keys, text, signature)) return signature;
  }
  return nlohmann::json::object();
}

// The release's signature beside "current.json", written only when what is there differs, so
// that a repair that finds nothing damaged writes nothing.
void keepSignatureBeside(const fs::path& base, const nlohmann::json& signature) {
  const fs::path file = base / "current.json.sig";
  if (signature.empty()) {
    removeWithoutFollowing(file);
    return;
  }
  refuseLink(file);
  if (fs::exists(oravel::platform::entryStatus(file))) {
    try {
      if (parseSignature(readBoundedText(file, signatureSizeLimit)) == signature) return;
    } catch (const std::exception&) {
      // A damaged signature is replaced below.
    }
  }
  atomicJson(file, signature);
}

}  // namespace

nlohmann::json Client::checkComponent(Component component, const std::atomic<bool>& cancel) {
  // What an earlier update or move could not take away (a game was running from it) goes now.
  finishMove();
  removeSuperseded(*this);
  dropObjectsTheReleaseHolds(*this, false);
  const bool launcher = component == Component::launcher;
  const fs::path temporary = root / (launcher ? "launcher-available.tmp" : "available.tmp");
  fs::path signatureTemporary = temporary;
  signatureTemporary += ".sig";
  refuseLink(temporary);
  refuseLink(signatureTemporary);
  const std::string base = launcher ? launcherUrl : url;
  const std::string address = base + "/current/" + (launcher ? "launcher-" : "") + platform + ".json";
  const RemovedOnExit fetched{{temporary, signatureTemporary}};
  download(address, temporary, manifestLimit, {}, &cancel, false);
  const std::string signatureText = fetchSignature(address, signatureTemporary, cancel);
  const std::string bytes = readBoundedText(temporary, manifestLimit);

  // The signature is checked on the bytes received, before anything reads them. A key this tree
  // does not know yet may have been added by the studio's signed key list.
  const nlohmann::json signature = parseSignature(signatureText);
  KeyRing keys = trustedKeys(root);
  nlohmann::json acceptedLists;
  if (!signature.empty() && keys.count(signature["keyId"].get<std::string>()) == 0) {
    acceptedLists = fetchKeyList(root, base, cancel);
    keys = keysOf(acceptedLists);
  }
  requireSigned(keys, bytes, signature);

  nlohmann::json manifest;
  try {
    manifest = parseBounded(bytes, manifestDepthLimit, manifestLimit);
  } catch (const JsonRefused&) {
    throw JsonRefused("Document JSON trop imbriqué : " + shown(temporary));
  }
  validateManifest(manifest, component, game);
  refuseDowngrade(manifest, installedOrNothing(*this, component));
  // Written indented, a compact manifest grows; the largest document holding it must still be
  // one the engine reads back.
  const nlohmann::json pendingForm{{"done", UINT64_MAX}, {"manifest", manifest}, {"paused", true},
                                   {"signature", signature}, {"total", UINT64_MAX}};
  if (storedSize(pendingForm) > jsonSizeLimit) fail("Téléchargement annulé ou taille incorrecte.");
  // The key list that let this release in is trusted from now on.
  if (!acceptedLists.is_null()) atomicJson(root / trustedKeysName, acceptedLists);
  // Kept for the installation of this manifest, which stores it with the release.
  atomicJson(checkedSignaturePath(root, component), signature);
  return manifest;
}

void Client::installComponent(const nlohmann::json& manifest, const ProgressCallback& progress,
                              const std::atomic<bool>& cancel, Component component) {
  validateManifest(manifest, component, game);
  const nlohmann::json& files = manifest.at("files");
  std::uint64_t total = 0;
  for (const nlohmann::json& entry : files) total += entry.at("size").get<std::uint64_t>();

  const bool launcher = component == Component::launcher;
  const fs::path base = launcher ? root / "launcher" : installationRoot();
  const fs::path objects = launcher ? root / "objects" : base / "objects";
  // Kept with the pending download and then with the current release, so that resuming or
  // repairing it verifies it again without the network.
  const nlohmann::json signature = signatureFor(*this, manifest, base, component);
  ensureDirectory(base);
  ensureDirectory(objects);
  const std::string& revision = manifest.at("revision").get_ref<const std::string&>();
  const fs::path release = base / "releases" / revision;
  ensureDirectory(release);

  const auto filePath = [](const nlohmann::json& entry) -> const std::string& {
    return entry.at("path").get_ref<const std::string&>();
  };
  const auto fileHash = [](const nlohmann::json& entry) -> const std::string& {
    return entry.at("sha256").get_ref<const std::string&>();
  };

  if (launcher) {
    const nlohmann::json current = installedLauncher();
    if (!current.empty() && current.at("revision") == revision) {
      for (const nlohmann::json& entry : files) {
        if (!holdsContent(release / oravel::fromUtf8(filePath(entry)), fileHash(entry))) {
          fail("Lanceur endommagé : relancez le fichier téléchargé.");
        }
      }
      return;
    }
  }
  // A repair of the game's release in force verifies it in place and writes only what is damaged;
  // an update takes the files it keeps from that release. Either downloads only what no local
  // file provides.
  LocalSources local;
  if (!launcher) {
    local = surveyLocalSources(base, manifest, game, progress, cancel);
    if (local.untouched) {
      keepSignatureBeside(base, signature);
      std::error_code ignored;
      fs::remove(checkedSignaturePath(root, component), ignored);  // the check's record, as after an install
      dropObjectsTheReleaseHolds(*this, true);
      return;
    }
  }
  nlohmann::json pendingDocument{{"manifest", manifest}, {"paused", false}};
  if (!signature.empty()) pendingDocument["signature"] = signature;
  // The launcher's pending download is kept too, only so that cleaning spares its objects.
  atomicJson(base / "download.json", pendingDocument);

  // What the store already holds: verified objects count in full, ".part" files as far as they go.
  std::uint64_t done = 0;
  std::map<std::string, std::uint64_t> counts;
  std::map<std::string, std::uint64_t> partial;
  std::set<std::string> verified;
  std::set<std::string> unusable;  // store objects already found wrong, not hashed twice
  for (const nlohmann::json& entry : files) {
    const std::string& hash = fileHash(entry);
    const auto size = entry.at("size").get<std::uint64_t>();
    if (local.intact.contains(filePath(entry))) {
      done += size;
      continue;
    }
    counts[hash] += 1;
    const fs::path object = objects / hash;
    const fs::path part = objects / (hash + ".part");
    refuseLink(object);
    refuseLink(part);
    if (verified.count(hash) == 0 && unusable.count(hash) == 0) {
      (storedObjectMatches(object, size, hash) ? verified : unusable).insert(hash);
    }
    if (verified.count(hash) != 0) {
      done += size;
      continue;
    }
    if (local.byHash.contains(hash)) continue;  // counted once copied from the local file
    std::error_code error;
    if (fs::is_regular_file(oravel::platform::entryStatus(part, error))) {
      const auto onDisk = fs::file_size(part, error);
      if (!error && onDisk <= size) {
        partial[hash] = onDisk;
        done += onDisk;
      }
    }
  }
  if (progress) progress(Progress{"Reprise du téléchargement", done, total});

  const std::string objectsUrl = (launcher ? launcherUrl : url) + "/objects/";
  std::vector<fs::path> copied;
  SerialWorker copier;  // verifies each object and writes its release files while the next downloads
  for (const nlohmann::json& entry : files) {
    if (cancel.load()) fail("Installation annulée. La version précédente reste disponible.");
    const std::string& path = filePath(entry);
    const std::string& hash = fileHash(entry);
    const auto size = entry.at("size").get<std::uint64_t>();
    const fs::path object = objects / hash;
    const fs::path part = objects / (hash + ".part");
    const fs::path target = release / oravel::fromUtf8(path);
    refuseLink(object);
    refuseLink(part);
    refuseLink(target);
    if (local.intact.contains(path)) continue;
    const bool executable = entry.value("executable", false);

    const auto source = verified.count(hash) == 0 ? local.byHash.find(hash) : local.byHash.end();
    if (source != local.byHash.end()) {
      ensureDirectory(target.parent_path());
      if (copyVerifiedFrom(source->second, target, hash, executable)) {
        done += size;
        copied.push_back(target);
        if (progress) progress(Progress{"Installation : " + path, done, total});
        continue;
      }
      local.byHash.erase(source);  // not what it should hold: fetched instead
    }
    if (verified.count(hash) == 0) {
      const std::uint64_t start = partial.count(hash) ? partial[hash] : 0;
      const std::uint64_t count = counts[hash];
      ProgressCallback perBlock;
      if (progress) {
        perBlock = [&, start, count](const Progress block) {
          progress(Progress{path, downloadedSoFar(done, block.done, start, count), total});
        };
      }
      std::unique_ptr<TrailingFileHash> received;  // hashed as it is written, never read back
      download(objectsUrl + hash, part, size, perBlock, &cancel, true, &received);
      // Checked and moved into the store on the worker, before any copy of it, while the next
      // object downloads. A wrong object stops the installation at the next step.
      copier.add([part, object, size, hash, path, received = std::shared_ptr(std::move(received))] {
        if (received->hex() != hash || !regularOfSize(part, size)) {
          std::error_code ignored;
          fs::remove(part, ignored);
          fail("Intégrité incorrecte : " + path + ". Réessayez la mise à jour.");
        }
        // Not flushed: a store object is checked against its hash whenever it is used, so one a
        // power cut damaged is simply fetched again. The release copies are what must be durable.
        activate(part, object, oravel::platform::Durability::deferred);
      });
      done += (size - start) * count;
      verified.insert(hash);
    }

    ensureDirectory(target.parent_path());
    copier.add([object, target, executable] { copyFile(object, target, executable); });
    copied.push_back(target);
    if (progress) progress(Progress{"Installation : " + path, done, total});
  }
  copier.finish();
  if (cancel.load()) fail("Installation annulée.");

  for (const fs::path& extra : local.extra) removeWithoutFollowing(extra);
  flushRelease(copied, base);
  if (!local.documentsInPlace) atomicJson(release / "manifest.json", manifest);
  keepSignatureBeside(base, signature);
  if (!local.documentsInPlace) atomicJson(base / "current.json", manifest);  // the switch to the new release
  fs::remove(base / "download.json");
  std::error_code ignored;
  fs::remove(checkedSignaturePath(root, component), ignored);
  removeSuperseded(*this);
  if (!launcher) dropObjectsTheReleaseHolds(*this, true);  // every file was just written or verified
}

}  // namespace qrn::updates
