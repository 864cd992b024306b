/*
 * Implements the engine's file primitives. Failures are thrown as runtime_errors carrying the
 * player message. Paths are rendered for messages, files and text are hashed through ContentHash,
 * and state documents are read with bounds. JSON is written atomically through a ".tmp" sibling
 * that activate puts in place. Folders are made private and checked, locations are resolved, and
 * containment is tested. Every link check uses entryStatus before anything is opened, written or
 * made.
 */
#include <system_error>
#include <stdexcept>
#include <vector>

#include "engine/updates/activation.h"
#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"
#include "engine/updates/content_hash.h"
#include "engine/updates/file_primitives.h"
#include "platform/output_file.h"
#include "platform/ownership.h"
#include "platform/utf8_path.h"
#include "platform/entry_status.h"

namespace qrn::updates {
namespace fs = std::filesystem;

void fail(const std::string& message) { throw std::runtime_error(message); }

bool isRegularFile(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(oravel::platform::entryStatus(path, ignored));
}

std::string shown(const fs::path& path) {
  try {
    return oravel::utf8(path);
  } catch (const std::exception&) {
    return path.string();  // not UTF-8: shown as its bytes rather than hiding the failure
  }
}

std::string entryName(const fs::path& path) {
  try {
    return oravel::utf8(path.filename());
  } catch (const std::exception&) {
    return {};
  }
}

std::string sha256(const fs::path& path) {
  ContentHash hash;
  hash.addFile(path);
  return hash.hex();
}

std::string sha256Text(std::string_view bytes) {
  ContentHash hash;
  hash.add(bytes.data(), bytes.size());
  return hash.hex();
}

nlohmann::json read(const fs::path& path) { return readBounded(path); }

// For "current.json" the text goes to "current.json.tmp" first, then activate puts it at the final
// name. The target is never written in place.
void atomicJson(const fs::path& path, const nlohmann::json& document) {
  fs::path temporary = path;
  temporary += ".tmp";
  if (fs::is_symlink(oravel::platform::entryStatus(temporary)) || fs::is_symlink(oravel::platform::entryStatus(path))) {
    fail("Lien symbolique refusé.");
  }
  // Serialised first: a document that cannot be written (invalid UTF-8) touches no file.
  const std::string text = document.dump(2) + "\n";
  oravel::platform::OutputFile file;
  const auto opened = file.open(temporary, oravel::platform::OutputFile::Mode::truncate);
  // The open reports a link separately, which catches a temporary that became a link after the
  // check above.
  if (opened == oravel::platform::OutputFile::Opened::link) fail("Lien symbolique refusé.");
  if (opened != oravel::platform::OutputFile::Opened::done) fail("Écriture impossible : " + shown(temporary));
  const bool written = file.write(text.data(), text.size());
  // close runs first, even when writing failed, so the handle is always released before the
  // failure is raised.
  if (!file.close() || !written) fail("Écriture incomplète.");
  activate(temporary, path);
}

// First pass: refuse a link at any prefix of the path before anything is created.
void ensureDirectory(const fs::path& path) {
  fs::path part;
  for (const fs::path& component : path) {
    part /= component;
    if (component.empty()) continue;
    if (fs::is_symlink(oravel::platform::entryStatus(part))) fail("Lien symbolique refusé : " + shown(part));
  }
  // Folders the engine makes are the player's alone; a missing parent is made the same way.
  part.clear();
  for (const fs::path& component : path) {
    part /= component;
    // The filesystem root, such as "/", has no relative path and is never created. Every folder
    // below it is created privately in turn.
    if (component.empty() || !part.has_relative_path()) continue;
    std::error_code error;
    oravel::platform::createPrivateFolder(part, error);
    if (error) throw fs::filesystem_error("mkdir", part, error);
  }
  // Something other than a folder at the final path is reported as not_a_directory.
  if (!fs::is_directory(oravel::platform::entryStatus(path))) {
    throw fs::filesystem_error("mkdir", path, std::make_error_code(std::errc::not_a_directory));
  }
  requirePrivateFolder(path);
}

// Walks from the folder up to the filesystem root. Entries that are missing or not folders are
// skipped. For example, /tmp/x passes when x is the player's and closed to others, and /tmp is
// system-owned with the sticky bit set.
void requirePrivateFolder(const fs::path& folder) {
  const fs::path absolute = fs::absolute(folder).lexically_normal();
  // The folder itself must be the player's and closed to everyone else; each folder above it
  // must belong to the player or the system and let no one else rename what it holds (a shared
  // folder with the sticky bit, such as /tmp, lets nobody rename another user's entries).
  bool itself = true;
  for (fs::path current = absolute;; current = current.parent_path()) {
    const auto protection = oravel::platform::protectionOf(current);
    if (protection.found && protection.folder) {
      using oravel::platform::Owner;
      const bool owned = protection.owner == Owner::currentUser || (!itself && protection.owner == Owner::system);
      if (!owned) fail("Dossier d’un autre utilisateur refusé : " + shown(current));
      if (protection.othersMayWrite && (itself || protection.othersMayReplaceEntries)) {
        fail("Dossier modifiable par d’autres utilisateurs refusé : " + shown(current));
      }
    }
    itself = false;
    // The root has no relative path, so the walk ends after checking it.
    if (!current.has_relative_path()) break;
  }
}

// "/a/b/" normalises to an empty filename and is trimmed to "/a/b". Links above the last component
// are followed by weakly_canonical, but the last one itself is refused.
fs::path resolvedLocation(const fs::path& path) {
  fs::path location = fs::absolute(path).lexically_normal();
  if (location.has_relative_path() && !location.has_filename()) location = location.parent_path();
  if (fs::is_symlink(oravel::platform::entryStatus(location))) fail("Lien symbolique refusé : " + shown(location));
  return fs::weakly_canonical(location.parent_path()) / location.filename();
}

namespace {

// Components are compared after weakly_canonical, with only ASCII letters folded to lower case.
// Empty components are dropped.
std::vector<fs::path::string_type> foldedComponents(const fs::path& path) {
  std::vector<fs::path::string_type> components;
  for (const fs::path& component : fs::weakly_canonical(path)) {
    fs::path::string_type text = component.native();
    if (text.empty()) continue;
    for (auto& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<fs::path::value_type>(c - 'A' + 'a');
    }
    components.push_back(std::move(text));
  }
  return components;
}

}  // namespace

// Compares component by component: "/a/B/c" is within "/a/b", and a path counts as within itself.
// "/a/bc" is not within "/a/b".
bool within(const fs::path& inner, const fs::path& outer) {
  const auto innerParts = foldedComponents(inner);
  const auto outerParts = foldedComponents(outer);
  if (outerParts.size() > innerParts.size()) return false;
  for (std::size_t i = 0; i < outerParts.size(); ++i) {
    if (outerParts[i] != innerParts[i]) return false;
  }
  return true;
}

}  // namespace qrn::updates
