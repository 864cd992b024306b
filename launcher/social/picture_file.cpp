/*
 * Checks the extension without regard to case, then opens the file through the platform input
 * type, which sorts out missing files, links and special files. It then reads at most one byte
 * past the upload limit and refuses content that is too large or empty. Each refusal is thrown as
 * a runtime error carrying the French message for the player.
 */
#include "launcher/social/picture_file.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/input_file.h"

namespace qrn::social {

std::string readPictureFile(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // Lowercased, so PHOTO.JPEG passes as .jpeg.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".png" && extension != ".jpg" && extension != ".jpeg" && extension != ".webp")
    throw std::runtime_error("Choisissez une image PNG, JPEG ou WebP.");

  using Opened = oravel::platform::InputFile::Opened;
  oravel::platform::InputFile file;
  switch (file.open(path)) {
    case Opened::done:
      break;
    case Opened::missing:
      throw std::runtime_error("Image introuvable.");
    case Opened::link:
    case Opened::special:
      throw std::runtime_error("Choisissez un fichier d’image, pas un lien ni un dossier.");
    case Opened::failed:
      throw std::runtime_error("Lecture de l’image impossible.");
  }
  // Checking the measured size first avoids reading a large file at all.
  if (file.size() > uploadLimit) throw std::runtime_error("Image limitée à 2 Mio.");
  std::string bytes;
  // One byte past the limit tells a file that grew since it was measured.
  if (!file.readUpTo(uploadLimit + 1, bytes)) throw std::runtime_error("Lecture de l’image impossible.");
  if (bytes.size() > uploadLimit) throw std::runtime_error("Image limitée à 2 Mio.");
  if (bytes.empty()) throw std::runtime_error("Image vide.");
  return bytes;
}

}  // namespace qrn::social
