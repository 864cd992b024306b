// The texture cache: the least recently used image leaves first (the first id on ties), the bytes
// stay within the budget except for the one image always kept, and every texture is destroyed once.
#include "launcher/ui/texture_cache.h"

#include <gtest/gtest.h>

#include <vector>

namespace qrn::social {
namespace {

SDL_Texture* fake(std::uintptr_t n) { return reinterpret_cast<SDL_Texture*>(n); }

class Cache : public ::testing::Test {
 protected:
  TextureCache cache;
  std::vector<SDL_Texture*> destroyed;
  TextureCache::Destroy destroy = [this](SDL_Texture* texture) { destroyed.push_back(texture); };

  // A square image of side pixels: side * side * 4 bytes.
  void add(const std::string& id, std::uintptr_t texture, int side, std::uint64_t tick) {
    cache.store(id, {fake(texture), side, side, tick}, destroy);
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> found;
    for (const auto& [id, texture] : cache.entries()) found.push_back(id);
    return found;
  }
};

TEST_F(Cache, TheLeastRecentlyUsedLeaveFirstUntilTheBytesFit) {
  add("a", 1, 10, 5);
  add("b", 2, 10, 3);
  add("c", 3, 10, 3);
  add("d", 4, 10, 9);
  ASSERT_EQ(cache.bytes(), 1600u);
  ASSERT_TRUE(cache.use("b", 10));  // b is now the most recent
  cache.bound(800, destroy);
  // c (tick 3) then a (tick 5) leave; d (9) and b (10) stay.
  EXPECT_EQ(destroyed, (std::vector<SDL_Texture*>{fake(3), fake(1)}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(cache.bytes(), 800u);
  EXPECT_EQ(cache.use("a", 11), nullptr);
}

TEST_F(Cache, TiesLeaveInIdOrderAndOneImageAlwaysStays) {
  add("z", 1, 10, 1);
  add("m", 2, 10, 1);
  add("a", 3, 10, 1);
  cache.bound(0, destroy);
  EXPECT_EQ(destroyed, (std::vector<SDL_Texture*>{fake(3), fake(2)}));
  EXPECT_EQ(ids(), std::vector<std::string>{"z"});
}

TEST_F(Cache, The48MiBBudgetHoldsFour1600PixelImages) {
  for (int i = 0; i < 13; ++i) add("image" + std::to_string(100 + i), 100 + i, 1600, i);
  cache.bound(textureBudget, destroy);
  EXPECT_EQ(cache.size(), 4u);  // 1600 × 1600 × 4 bytes is 9.77 MiB: four fit in 48 MiB
  EXPECT_LE(cache.bytes(), textureBudget);
  EXPECT_EQ(destroyed.front(), fake(100));
}

TEST_F(Cache, AReplacedTextureIsDestroyedAndClearingDestroysTheRest) {
  add("a", 1, 2, 0);
  add("a", 2, 4, 1);
  EXPECT_EQ(destroyed, std::vector<SDL_Texture*>{fake(1)});
  EXPECT_EQ(cache.use("a", 2)->width, 4);
  add("b", 3, 2, 0);
  cache.clear(destroy);
  EXPECT_EQ(destroyed, (std::vector<SDL_Texture*>{fake(1), fake(2), fake(3)}));
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace qrn::social
