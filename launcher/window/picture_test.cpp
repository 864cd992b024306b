#include "launcher/window/picture.h"

#include <gtest/gtest.h>

namespace oravel {
namespace {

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

}  // namespace
}  // namespace oravel
