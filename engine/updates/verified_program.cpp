/*
 * Finds the manifest entry for a program path, opens that file under the release folder and
 * refuses a symbolic link. It then checks the open file's size and SHA-256 against the entry and
 * returns the handle it checked.
 */
#include "engine/updates/verified_program.h"

#include "engine/updates/content_hash.h"
#include "engine/updates/file_primitives.h"
#include "platform/utf8_path.h"

namespace qrn::updates {

oravel::platform::InputFile openVerifiedProgram(const std::filesystem::path& release, const nlohmann::json& manifest,
                                                const std::string& path) {
  const char* const damaged = "Lanceur endommagé : relancez le fichier téléchargé.";
  const nlohmann::json* entry = nullptr;
  if (manifest.is_object() && manifest.contains("files") && manifest["files"].is_array()) {
    for (const auto& file : manifest["files"]) {
      // The loop never stops early, so with duplicate entries for one path the last one is used.
      if (file.is_object() && file.value("path", "") == path) entry = &file;
    }
  }
  // A missing entry, a non-numeric size or a non-string digest all end in the same
  // damaged-launcher message.
  if (entry == nullptr || !entry->value("size", nlohmann::json()).is_number() ||
      !entry->value("sha256", nlohmann::json()).is_string()) {
    fail(damaged);
  }
  const nlohmann::json& size = entry->at("size");  // a whole number, as the manifest gate allows
  const std::uint64_t expectedSize =
      size.is_number_float() ? static_cast<std::uint64_t>(size.get<double>()) : size.get<std::uint64_t>();

  oravel::platform::InputFile program;
  const auto opened = program.open(release / oravel::fromUtf8(path));
  if (opened == oravel::platform::InputFile::Opened::link) fail("Lien symbolique refusé.");
  if (opened != oravel::platform::InputFile::Opened::done) fail(damaged);
  // The size is compared first, so a file of the wrong length is refused before any hashing.
  if (program.size() != expectedSize) fail(damaged);
  ContentHash hash;
  // The digest is read through the same handle that is returned, and its hex text must match
  // exactly.
  if (!hash.addOpenFile(program.handle()) || hash.hex() != entry->at("sha256").get<std::string>()) fail(damaged);
  return program;
}

}  // namespace qrn::updates
