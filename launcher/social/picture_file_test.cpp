// The picture files a player chooses or drops: by extension, size and kind of file, each refusal
// in French, and nothing that could make the launcher wait (a named pipe is refused at once).
#include "launcher/social/picture_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::social {
namespace {

namespace fs = std::filesystem;

// Returns the error's message, or an empty string when the file was accepted, so each case
// compares against its expected text.
std::string refusal(const fs::path& path) {
  try {
    readPictureFile(path);
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(PictureFile, ChosenFilesAreCheckedBeforeTheyAreUploaded) {
  oravel::testing::TempFolder folder("picture-file");
  oravel::testing::writeFile(folder / "PHOTO.JPEG", "jpeg bytes");
  oravel::testing::writeFile(folder / "photo.gif", "GIF89a");
  // Exactly uploadLimit bytes is accepted and one more is refused, which pins the boundary as
  // inclusive.
  oravel::testing::writeFile(folder / "limit.png", std::string(uploadLimit, 'x'));
  oravel::testing::writeFile(folder / "over.png", std::string(uploadLimit + 1, 'x'));
  oravel::testing::writeFile(folder / "empty.webp", "");
  oravel::testing::writeFile(folder / "noextension", "bytes");
  // A link to an acceptable file is still refused because it is a link.
  fs::create_symlink(folder / "PHOTO.JPEG", folder / "link.jpg");
  // A named pipe with a picture's name; opening a FIFO for reading waits for a writer, so a prompt
  // refusal shows it is turned away by kind.
  ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
  // A folder named like a picture passes the extension check and must be refused by kind.
  fs::create_directory(folder / "folder.png");

  const struct {
    const char* name;
    const char* reason;  // "" when accepted
  } cases[] = {
      {"PHOTO.JPEG", ""},
      {"limit.png", ""},
      {"photo.gif", "Choisissez une image PNG, JPEG ou WebP."},
      {"noextension", "Choisissez une image PNG, JPEG ou WebP."},
      {"over.png", "Image limitée à 2 Mio."},
      {"empty.webp", "Image vide."},
      {"missing.png", "Image introuvable."},
      {"link.jpg", "Choisissez un fichier d’image, pas un lien ni un dossier."},
      {"fifo.png", "Choisissez un fichier d’image, pas un lien ni un dossier."},
      {"folder.png", "Choisissez un fichier d’image, pas un lien ni un dossier."},
  };
  // The case name is streamed on failure so the failing entry is identified.
  for (const auto& c : cases) EXPECT_EQ(refusal(folder / c.name), c.reason) << c.name;
  EXPECT_EQ(readPictureFile(folder / "PHOTO.JPEG"), "jpeg bytes");
  EXPECT_EQ(readPictureFile(folder / "limit.png").size(), uploadLimit);
}

}  // namespace
}  // namespace qrn::social
