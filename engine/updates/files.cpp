#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "engine/updates/activation.h"
#include "engine/updates/client.h"
#include "engine/updates/content_hash.h"
#include "engine/updates/file_primitives.h"
#include "platform/output_file.h"
#include "platform/utf8_path.h"

namespace qrn::updates {
namespace fs = std::filesystem;

void fail(const std::string& message) { throw std::runtime_error(message); }

std::string shown(const fs::path& path) {
  try {
    return oravel::utf8(path);
  } catch (const std::exception&) {
    return path.string();  // not UTF-8: shown as its bytes rather than hiding the failure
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

nlohmann::json read(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) fail("Fichier absent : " + shown(path));
  const std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  return nlohmann::json::parse(content);
}

void atomicJson(const fs::path& path, const nlohmann::json& document) {
  fs::path temporary = path;
  temporary += ".tmp";
  if (fs::is_symlink(fs::symlink_status(temporary)) || fs::is_symlink(fs::symlink_status(path))) {
    fail("Lien symbolique refusé.");
  }
  // Serialised first: a document that cannot be written (invalid UTF-8) touches no file.
  const std::string text = document.dump(2) + "\n";
  oravel::platform::OutputFile file;
  const auto opened = file.open(temporary, oravel::platform::OutputFile::Mode::truncate);
  if (opened == oravel::platform::OutputFile::Opened::link) fail("Lien symbolique refusé.");
  if (opened != oravel::platform::OutputFile::Opened::done) fail("Écriture impossible : " + shown(temporary));
  const bool written = file.write(text.data(), text.size());
  if (!file.close() || !written) fail("Écriture incomplète.");
  activate(temporary, path);
}

void ensureDirectory(const fs::path& path) {
  fs::path part;
  for (const fs::path& component : path) {
    part /= component;
    if (component.empty()) continue;
    if (fs::is_symlink(fs::symlink_status(part))) fail("Lien symbolique refusé : " + shown(part));
  }
  fs::create_directories(path);
}

fs::path resolvedLocation(const fs::path& path) {
  fs::path location = fs::absolute(path).lexically_normal();
  if (location.has_relative_path() && !location.has_filename()) location = location.parent_path();
  if (fs::is_symlink(fs::symlink_status(location))) fail("Lien symbolique refusé : " + shown(location));
  return fs::weakly_canonical(location.parent_path()) / location.filename();
}

namespace {

std::vector<std::string> foldedComponents(const fs::path& path) {
  std::vector<std::string> components;
  for (const fs::path& component : fs::weakly_canonical(path)) {
    std::string text = component.native();
    if (text.empty()) continue;
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    components.push_back(std::move(text));
  }
  return components;
}

}  // namespace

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
