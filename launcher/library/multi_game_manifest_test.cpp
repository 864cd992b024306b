/*
 * Checks the capability test against a table of manifests it accepts or rejects, and checks that
 * manifests that are not JSON objects raise a type error instead of returning false.
 */
#include "launcher/library/multi_game_manifest.h"

#include <gtest/gtest.h>

namespace {

TEST(MultiGameManifest, AcceptsOnlyACapabilityArrayHoldingTheString) {
  struct Case {
    const char* manifest;
    bool expected;
  };
  // The second row shows that non-string entries are skipped. The rejected rows cover a missing
  // key, an empty array, a bare string, an object keyed by the name, other casings or versions,
  // and the name nested one array deeper.
  const Case cases[] = {
      {R"({"capabilities": ["multi-game-v1"]})", true},
      {R"({"capabilities": ["account-launch-v1", 7, null, "multi-game-v1"]})", true},
      {R"({})", false},
      {R"({"capabilities": []})", false},
      {R"({"capabilities": "multi-game-v1"})", false},
      {R"({"capabilities": {"multi-game-v1": true}})", false},
      {R"({"capabilities": ["MULTI-GAME-V1", "multi-game-v2"]})", false},
      {R"({"capabilities": [["multi-game-v1"]]})", false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(oravel::multiGameManifest(nlohmann::json::parse(item.manifest)), item.expected) << item.manifest;
  }
}

TEST(MultiGameManifest, ManifestThatIsNotAnObjectIsATypeError) {
  // An array, null and a bare string are none of them objects, so the lookup of "capabilities"
  // throws.
  for (const char* manifest : {R"(["multi-game-v1"])", "null", R"("multi-game-v1")"}) {
    EXPECT_THROW(oravel::multiGameManifest(nlohmann::json::parse(manifest)), nlohmann::json::type_error) << manifest;
  }
}

}  // namespace
