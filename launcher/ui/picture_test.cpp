/*
 * Tests the picture helpers: coverCrop's texture coordinates for filling an area, and loadPicture
 * and loadFonts against files in a temporary folder. The folder includes missing, empty, garbage
 * and directory entries, and each must fail with an error that names the file. A software renderer
 * drawing into a 16×16 surface lets textures be created without a display.
 */
#include "launcher/ui/picture.h"

#include <fstream>
#include <memory>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image_write.h>

#include "launcher/ui/fonts.h"
#include "tests/support/temp_folder.h"

namespace oravel {
namespace {

// Worked example: for a 100×100 area and a 200×100 picture, only half the picture's width fits the
// area's aspect, centred, so u runs from 0.25 to 0.75 while v keeps 0 to 1.
TEST(CoverCrop, CutsTheLongSideEvenly) {
  const struct {
    ImVec2 area, picture, uvMin, uvMax;
  } rows[] = {
      {{200, 100}, {200, 100}, {0, 0}, {1, 1}},          // same aspect: whole picture
      {{100, 100}, {200, 100}, {0.25f, 0}, {0.75f, 1}},  // wider picture: cut left and right
      {{200, 100}, {100, 100}, {0, 0.25f}, {1, 0.75f}},  // taller picture: cut top and bottom
      {{0, 100}, {100, 100}, {0, 0}, {1, 1}},            // empty area: nothing to crop
  };
  for (const auto& row : rows) {
    const CoverCrop crop = coverCrop(row.area, row.picture);
    EXPECT_FLOAT_EQ(crop.uvMin.x, row.uvMin.x);
    EXPECT_FLOAT_EQ(crop.uvMin.y, row.uvMin.y);
    EXPECT_FLOAT_EQ(crop.uvMax.x, row.uvMax.x);
    EXPECT_FLOAT_EQ(crop.uvMax.y, row.uvMax.y);
  }
}

// Pictures and fonts come from files beside the program that a player may have damaged.
class WindowResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // A software renderer needs no display.
    target.reset(SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32));
    renderer.reset(SDL_CreateSoftwareRenderer(target.get()));
    ASSERT_TRUE(renderer) << SDL_GetError();
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }

  // temp must stay declared above folder, because members initialise in declaration order and
  // folder reads temp.path().
  testing::TempFolder temp{"oravel-window-resources"};
  const std::filesystem::path folder = temp.path();
  // Declared before renderer, so members are destroyed in reverse order and the renderer goes
  // before the surface it draws into.
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> target{nullptr, SDL_FreeSurface};
  std::unique_ptr<SDL_Renderer, void (*)(SDL_Renderer*)> renderer{nullptr, SDL_DestroyRenderer};
};

TEST_F(WindowResources, PictureIsDecodedWithItsSize) {
  const std::vector<unsigned char> pixels(3 * 2 * 4, 200);
  ASSERT_TRUE(stbi_write_png((folder / "launcher.png").c_str(), 3, 2, 4, pixels.data(), 3 * 4));
  const Picture picture = loadPicture(renderer.get(), folder / "launcher.png");
  EXPECT_NE(picture.texture(), nullptr);
  EXPECT_EQ(picture.width(), 3);
  EXPECT_EQ(picture.height(), 2);
}

TEST_F(WindowResources, UnusablePictureNamesTheFile) {
  write("empty.jpg", "");
  write("garbage.png", "not a picture at all");
  std::filesystem::create_directories(folder / "folder.png");
  // folder.png is a directory, so it must be refused like the missing, empty and garbage files,
  // with the same message built from its name.
  for (const char* name : {"missing.png", "empty.jpg", "garbage.png", "folder.png"}) {
    try {
      loadPicture(renderer.get(), folder / name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string("Illustration inaccessible : ") + name);
    }
  }
}

TEST_F(WindowResources, MissingOrEmptyFontNamesTheFile) {
  ImGui::CreateContext();
  const std::filesystem::path sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // The rows need a real TrueType file to copy, so the test is skipped where that system font is
  // absent.
  if (!std::filesystem::exists(sans)) GTEST_SKIP() << "no DejaVu font here";
  const struct {
    const char* name;
    bool sansPresent;
    const char* serif;  // nullptr: missing
    const char* message;
  } rows[] = {{"no sans", false, nullptr, "Police indisponible : sans.ttf"},
              {"no serif", true, nullptr, "Police indisponible : serif.ttf"},
              {"empty serif", true, "", "Police indisponible : serif.ttf"}};
  for (const auto& row : rows) {
    // Each row starts from an empty folder.
    std::vector<std::filesystem::path> left;
    // Paths are collected first and removed afterwards, so nothing is deleted while the
    // directory_iterator is still walking the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path());
    for (const std::filesystem::path& path : left) std::filesystem::remove_all(path);
    if (row.sansPresent) std::filesystem::copy_file(sans, folder / "sans.ttf");
    if (row.serif) write("serif.ttf", row.serif);
    try {
      loadFonts(folder, 1.5f);
      ADD_FAILURE() << row.name << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string(row.message)) << row.name;
    }
  }
  // With a real font copied in as serif too, loading succeeds and the body font becomes ImGui's
  // default.
  std::filesystem::copy_file(sans, folder / "serif.ttf", std::filesystem::copy_options::overwrite_existing);
  const Fonts fonts = loadFonts(folder, 1.5f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.body);
  EXPECT_NE(fonts.display, nullptr);
  EXPECT_NE(fonts.heading, nullptr);
  ImGui::DestroyContext();
}

}  // namespace
}  // namespace oravel
