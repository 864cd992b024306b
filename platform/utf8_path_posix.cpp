/*
 * Paths here are byte strings, so both conversions copy the bytes unchanged after validUtf8
 * accepts them, and throw otherwise.
 */
#include "platform/utf8_path.h"

#include <stdexcept>

namespace oravel {

std::filesystem::path fromUtf8(std::string_view text) {
  if (!validUtf8(text)) throw std::runtime_error("Texte UTF-8 invalide.");
  return std::filesystem::path(std::string(text));
}

std::string utf8(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!validUtf8(bytes)) throw std::runtime_error("Texte UTF-8 invalide.");
  return bytes;
}

}  // namespace oravel
