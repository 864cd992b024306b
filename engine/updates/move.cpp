// Moving a game's installation to another folder and uninstalling it. A move copies and verifies
// everything first, then switches the installation root with one atomic write of
// "installation.json"; until then the old installation stays whole. The launcher's objects, which
// share the store of the first game's state root, are never removed.
#include "engine/updates/move.h"

#include <array>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/updates/cleanup.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/move_leftovers.h"
#include "engine/updates/state_tree.h"
#include "platform/atomic_replace.h"
#include "platform/file_handle.h"
#include "platform/input_file.h"
#include "platform/sha256.h"
#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace fs = std::filesystem;

namespace qrn::updates {

std::function<void(const fs::path&)> afterCopyForTesting;

namespace {

constexpr const char* kLinkRefused = "Lien symbolique refusé.";
constexpr const char* kCopyNotVerified = "La copie du jeu n’a pas pu être vérifiée.";
constexpr const char* kObjectNotVerified = "Le cache déplacé n’a pas pu être vérifié.";

[[noreturn]] void systemError(const char* what, const fs::path& first, std::error_code error) {
  throw fs::filesystem_error(what, first, error);
}

[[noreturn]] void systemError(const char* what, const fs::path& first) {
  systemError(what, first, oravel::platform::lastError());
}

// Copies one regular file in 64 KiB blocks, keeping its permission bits (the executable bit
// matters to the games), and flushes the copy to disk. Links are never opened. Returns the
// SHA-256 of the bytes read from the source.
std::string copyAndHash(const fs::path& source, const fs::path& destination, bool overwrite) {
  oravel::platform::InputFile in;
  const auto opened = in.open(source);
  if (opened == oravel::platform::InputFile::Opened::special) fail("Fichier spécial refusé dans l’installation.");
  if (opened != oravel::platform::InputFile::Opened::done) systemError("open", source, in.failure());

  using oravel::platform::Creation;
  std::error_code error;
  oravel::platform::FileHandle out = oravel::platform::createFileLike(
      destination, overwrite ? Creation::replace : Creation::exclusive, in.handle(), error);
  if (!out.valid()) systemError("open", destination, error);

  oravel::platform::Sha256 hash;
  std::vector<char> block(65536);
  for (;;) {
    const auto got = in.handle().read(block.data(), block.size());
    if (!got) systemError("read", source);
    if (*got == 0) break;
    if (!hash.update(block.data(), *got)) fail("Calcul SHA-256 impossible.");
    if (!out.writeAll(block.data(), *got)) systemError("write", destination);
  }
  if (!out.flushToDisk()) systemError("fsync", destination);
  if (!out.close()) systemError("close", destination);
  std::array<std::uint8_t, 32> digest{};
  if (!hash.finish(digest)) fail("SHA-256 impossible.");
  return oravel::platform::hex(digest.data(), digest.size());
}

// Copies, then compares the copy as it lies on disk with the source.
void copyVerified(const fs::path& source, const fs::path& destination, bool overwrite, const char* mismatch) {
  const std::string expected = copyAndHash(source, destination, overwrite);
  if (afterCopyForTesting) afterCopyForTesting(destination);
  if (sha256(destination) != expected) fail(mismatch);
}

bool isLink(const fs::path& path) { return fs::is_symlink(oravel::platform::entryStatus(path)); }

// Unlike isRegularFile (file_primitives.h), an error other than a missing file throws: a move never
// decides what to copy or keep from a file it could not examine.
bool isRegularFileOrThrow(const fs::path& path) { return fs::is_regular_file(oravel::platform::entryStatus(path)); }

bool sameFolder(const fs::path& first, const fs::path& second) {
  return fs::weakly_canonical(first) == fs::weakly_canonical(second);
}

void report(const ProgressCallback& progress, const char* text, std::uint64_t done, std::uint64_t total) {
  if (progress) progress(Progress{text, done, total});
}

void addObjectNames(const nlohmann::json& manifest, std::set<std::string>& names) {
  for (const auto& entry : manifest.at("files")) {
    const std::string hash = entry.at("sha256").get<std::string>();
    names.insert(hash);
    names.insert(hash + ".part");
  }
}

// What a move carries: the bytes to copy and the store objects the game's manifests name.
struct Survey {
  std::set<std::string> names;
  std::uint64_t total = 0;
};

Survey survey(const Client& client, const fs::path& current) {
  Survey result;
  const fs::path releases = current / "releases";
  if (fs::exists(oravel::platform::entryStatus(releases))) {
    ensureDirectory(releases);
    for (auto it = fs::recursive_directory_iterator(releases); it != fs::recursive_directory_iterator(); ++it) {
      const auto status = oravel::platform::entryStatus(it->path());
      if (fs::is_symlink(status)) fail(kLinkRefused);
      if (!fs::is_regular_file(status)) continue;
      result.total += it->file_size();
      if (it.depth() == 1 && it->path().filename() == "manifest.json") {
        const nlohmann::json manifest = read(it->path());
        validateManifest(manifest, Component::game, client.game);
        addObjectNames(manifest, result.names);
      }
    }
  }
  ensureDirectory(current / "objects");

  const nlohmann::json pending = client.pending();
  if (!pending.empty()) addObjectNames(pending.at("manifest"), result.names);

  for (const auto& name : result.names) {
    const fs::path object = current / "objects" / name;
    if (isLink(object)) fail(kLinkRefused);
    if (isRegularFileOrThrow(object)) result.total += fs::file_size(object);
  }
  return result;
}

void copyInstallation(const fs::path& current, const fs::path& target, const Survey& plan,
                      const ProgressCallback& progress) {
  std::uint64_t copied = 0;
  const fs::path releases = current / "releases";
  if (fs::exists(oravel::platform::entryStatus(releases))) copyTree(releases, target / "releases", progress, copied, plan.total);

  ensureDirectory(target / "objects");
  for (const auto& name : plan.names) {
    const fs::path object = current / "objects" / name;
    if (!isRegularFileOrThrow(object)) continue;
    copyVerified(object, target / "objects" / name, false, kObjectNotVerified);
    copied += fs::file_size(object);
    report(progress, "Déplacement des téléchargements", copied, plan.total);
  }

  for (const char* document : {"current.json", "current.json.sig", "download.json"}) {
    const fs::path source = current / document;
    if (!fs::exists(oravel::platform::entryStatus(source))) continue;
    if (isLink(source)) fail(kLinkRefused);
    copyVerified(source, target / document, false, kCopyNotVerified);
  }

  // The new folder entries reach the disk before anything points to them.
  for (const fs::path& folder : {target / "objects", target}) {
    if (!oravel::platform::flushToDisk(folder)) systemError("fsync", folder);
  }
}

const char* gameName(Game game) { return game == Game::veyport ? "veyport" : "quarrion"; }

// What a move writes into its target before the switch: the marker, the copies and their temporaries.
bool isMoveEntry(std::string_view name) {
  return name == "releases" || name == "objects" || isEngineDocumentName(name);
}

// Removes a copy that a move of this game from this state tree left in `target` and that nothing
// points to. True when the folder is then empty; false (nothing removed) when it holds no marker
// of ours or anything a move does not write.
bool removeOwnLeftover(const Client& client, const fs::path& target) {
  const fs::path marker = target / std::string(moveMarkerName);
  if (!isRegularFileOrThrow(marker)) return false;
  try {
    const nlohmann::json document = read(marker);
    if (document.at("game") != gameName(client.game) || document.at("state") != oravel::utf8(client.root)) {
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  std::vector<fs::path> leftover;
  for (const auto& entry : fs::directory_iterator(target)) {
    if (!isMoveEntry(entryName(entry.path()))) return false;
    if (entry.path() != marker) leftover.push_back(entry.path());
  }
  for (const fs::path& entry : leftover) removeWithoutFollowing(entry);
  removeWithoutFollowing(marker);  // last: until the copy is gone, the folder stays recognisably ours
  return true;
}

void undoCopy(const fs::path& target) {
  for (const char* name : {"releases", "objects", "current.json", "current.json.sig", "download.json"}) {
    std::error_code ignored;
    removeWithoutFollowing(target / name, ignored);
  }
  std::error_code ignored;
  removeWithoutFollowing(target / std::string(moveMarkerName), ignored);
}

}  // namespace

std::set<std::string> launcherObjects(const fs::path& stateRoot) {
  std::set<std::string> result;
  const fs::path folder = stateRoot / "launcher" / "releases";
  if (!fs::exists(folder)) return result;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path manifest = entry.path() / "manifest.json";
    if (!isRegularFileOrThrow(manifest)) continue;
    const nlohmann::json document = read(manifest);
    for (const auto& file : document.at("files")) result.insert(file.at("sha256").get<std::string>());
  }
  return result;
}

void copyTree(const fs::path& source, const fs::path& destination, const ProgressCallback& progress,
              std::uint64_t& copied, std::uint64_t total) {
  ensureDirectory(destination);
  for (const auto& entry : fs::directory_iterator(source)) {
    const auto status = oravel::platform::entryStatus(entry.path());
    const fs::path target = destination / entry.path().filename();
    if (fs::is_symlink(status)) fail("Un lien symbolique empêche le déplacement du jeu.");
    if (fs::is_directory(status)) {
      copyTree(entry.path(), target, progress, copied, total);
      continue;
    }
    if (!fs::is_regular_file(status)) fail("Fichier spécial refusé dans l’installation.");
    copyVerified(entry.path(), target, true, kCopyNotVerified);
    copied += entry.file_size();
    report(progress, "Déplacement du jeu", copied, total);
  }
  if (!oravel::platform::flushToDisk(destination)) systemError("fsync", destination);
}

void Client::moveGame(const fs::path& target, const ProgressCallback& progress, const fs::path& other) {
  finishMove();  // an earlier move cut short first: its old place or its partial copy goes
  const fs::path t = resolvedLocation(target);
  const fs::path current = installationRoot();
  if (sameFolder(t, current)) return;

  if (within(t, current) || within(current, t) || within(t, root) || within(root, t)) {
    fail("Choisissez un dossier distinct du dossier actuel et du cache du lanceur.");
  }
  if (!other.empty() && (within(t, other) || within(other, t))) {
    fail("Choisissez un dossier en dehors de l’installation de l’autre jeu.");
  }

  constexpr const char* kNotEmpty = "Choisissez un dossier vide pour installer ou déplacer le jeu.";
  ensureDirectory(current);
  // A file in place of the folder is no empty folder; say so rather than a file-system error.
  const auto targetStatus = oravel::platform::entryStatus(t);
  if (fs::exists(targetStatus) && !fs::is_directory(targetStatus)) fail(kNotEmpty);
  ensureDirectory(t);
  if (holdsOnlyEngineLeftovers(t)) {
    removeEngineLeftovers(t);
  } else if (!removeOwnLeftover(*this, t)) {
    fail(kNotEmpty);
  }

  const Survey plan = survey(*this, current);
  // The move is recorded, then the target marked as this move's, before anything is copied, so
  // that a move cut short at any step is finished or undone later (finishMove) and nothing of it
  // stays: the record names the target before anything is written there.
  const fs::path record = root / std::string(moveRecordName);
  try {
    atomicJson(record, {{"from", oravel::utf8(current)}, {"to", oravel::utf8(t)}});
    atomicJson(t / std::string(moveMarkerName),
               {{"game", gameName(game)}, {"source", oravel::utf8(current)}, {"state", oravel::utf8(root)}});
    copyInstallation(current, t, plan, progress);
    atomicJson(root / "installation.json", nlohmann::json{{"directory", oravel::utf8(t)}});
  } catch (...) {
    undoCopy(t);
    std::error_code ignored;
    removeWithoutFollowing(record, ignored);
    throw;
  }
  finishMove();
}

void Client::finishMove() noexcept {
  removeMoveTemporaries(root);
  const fs::path record = root / std::string(moveRecordName);
  try {
    const auto status = oravel::platform::entryStatus(record);
    if (!fs::exists(status)) return;
    fs::path from;
    fs::path to;
    try {
      const nlohmann::json document = read(record);
      from = oravel::fromUtf8(document.at("from").get<std::string>());
      to = oravel::fromUtf8(document.at("to").get<std::string>());
    } catch (const std::exception&) {
      // Not a record this engine wrote (or a link): nothing in it can be acted on.
    }
    bool finished = true;
    if (fs::is_regular_file(status) && from.is_absolute() && to.is_absolute()) {
      const fs::path here = installationRoot();
      if (sameFolder(here, to)) {
        // The switch was made: the marker goes, then the old place is cleaned.
        removeWithoutFollowing(to / std::string(moveMarkerName));
        removeWithoutFollowing(to / (std::string(moveMarkerName) + ".tmp"));
        finished = cleanOldPlace(root, from);
        if (finished && from != root) removeEmptyGameFolders(from);
      } else if (sameFolder(here, from) && fs::is_directory(oravel::platform::entryStatus(to))) {
        // Cut short before the marker took its name, or after: the temporary goes either way.
        removeWithoutFollowing(to / (std::string(moveMarkerName) + ".tmp"));
        removeOwnLeftover(*this, to);  // a folder no longer only ours is left as it is
      }
    }
    if (finished) removeWithoutFollowing(record);
  } catch (...) {
    // A damaged installation document or an unreadable folder: the record stays for a later call.
  }
}

void Client::uninstallGame() {
  const fs::path base = installationRoot();
  ensureDirectory(base);
  ensureDirectory(base / "objects");
  for (const char* name : {"releases", "current.json", "current.json.sig", "download.json"}) {
    if (isLink(base / name)) fail(kLinkRefused);
  }
  // Only what the engine itself names goes, and nothing is followed through a link at any depth:
  // an installation folder shared with other files (or pointed elsewhere) keeps them.
  const fs::path releases = base / "releases";
  if (fs::is_directory(oravel::platform::entryStatus(releases))) {
    std::vector<fs::path> doomed;
    for (const auto& entry : fs::directory_iterator(releases)) {
      if (isReleaseFolderName(entryName(entry.path()))) doomed.push_back(entry.path());
    }
    for (const auto& release : doomed) removeWithoutFollowing(release);
    std::error_code leftInPlace;  // other entries keep the folder
    fs::remove(releases, leftInPlace);
  }
  removeWithoutFollowing(base / "current.json");
  removeWithoutFollowing(base / "current.json.sig");
  removeWithoutFollowing(base / "download.json");

  const std::set<std::string> keep = base == root ? launcherObjects(root) : std::set<std::string>{};
  std::vector<fs::path> doomed;
  for (const auto& entry : fs::directory_iterator(base / "objects")) {
    const std::string name = entryName(entry.path());
    if (isObjectName(name) && !keep.contains(name)) doomed.push_back(entry.path());
  }
  for (const auto& entry : doomed) removeWithoutFollowing(entry);
}

}  // namespace qrn::updates
