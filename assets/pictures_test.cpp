// The pictures the launcher loads at start-up: each one decodes, has its size, and the generator
// draws the same bytes on every run.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "tests/support/program.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

TEST(LauncherPictures, DecodeAtTheirSizesAndAreDrawnTheSameEveryTime) {
  oravel::testing::TempFolder temp;
  // Runs the generator a second time into a fresh folder, so each built picture can be compared
  // with it byte for byte.
  ASSERT_EQ(oravel::testing::runProgram({GENERATE_PICTURES_PATH, (temp / "again").string()}).exitCode, 0);

  struct Picture {
    const char* name;
    int width, height;
    bool transparent;  // has pixels that let the background through
  };
  const Picture pictures[] = {
      {"oravel.png", 256, 256, true},          {"quarrion.png", 512, 512, true},
      {"launcher.png", 1600, 900, false},      {"veyport.jpg", 1600, 900, false},
      {"interface-materials-v1.png", 512, 512, true}, {"social-header-v1.png", 1200, 300, false},
      {"social-materials-v1.png", 512, 512, true},
  };
  for (const Picture& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const fs::path built = fs::path(PICTURES_DIR) / picture.name;
    const std::string bytes = oravel::testing::readFile(built);
    EXPECT_EQ(bytes, oravel::testing::readFile(temp / "again" / picture.name));

    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels gives the JPEG an alpha byte too, so index i·4 + 3 is always alpha.
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    // A null result means the bytes did not decode; the failure reason says why.
    ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
    EXPECT_EQ(width, picture.width);
    EXPECT_EQ(height, picture.height);
    bool seeThrough = false;
    // One pixel with alpha below 255 is enough. The key art and banner must have none, while the
    // logo, emblem and both sheets must have some.
    for (int i = 0; i < width * height; ++i) seeThrough = seeThrough || pixels[i * 4 + 3] < 255;
    EXPECT_EQ(seeThrough, picture.transparent);
    stbi_image_free(pixels);
  }
}
