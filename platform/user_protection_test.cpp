/*
 * Checks that protectForUser and unprotectForUser round-trip a secret holding a zero byte, and an
 * empty secret. A changed, shortened or empty blob, or another description, must be refused. On
 * POSIX, a blob must not open under a configuration folder lacking its master key.
 * PrivateConfiguration points XDG_CONFIG_HOME at a fresh temporary folder while alive and restores
 * it afterwards; use() points it back at its own folder.
 */
#include "platform/user_protection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#ifndef _WIN32
#include "platform/environment.h"
#include "platform/utf8_path.h"
#include "tests/support/temp_folder.h"
#endif

namespace oravel::platform {
namespace {

#ifndef _WIN32
// The per-user master key of these tests lives in a private configuration folder.
class PrivateConfiguration {
 public:
  // saved_ is read before use() overwrites the variable, and folder_ already exists when the
  // constructor body calls use().
  PrivateConfiguration() : saved_(environmentValue("XDG_CONFIG_HOME")) { use(); }
  ~PrivateConfiguration() {
    if (saved_) setEnvironmentValue("XDG_CONFIG_HOME", *saved_);
    else unsetEnvironmentValue("XDG_CONFIG_HOME");
  }
  void use() const { setEnvironmentValue("XDG_CONFIG_HOME", utf8(folder_.path())); }

 private:
  testing::TempFolder folder_{"user-protection"};
  std::optional<std::string> saved_;
};
#else
// DPAPI keeps the user's keys itself.
struct PrivateConfiguration {
  void use() const {}
};
#endif

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(UserProtection, OpensOnlyAnUnchangedBlobWithItsDescription) {
  [[maybe_unused]] const PrivateConfiguration configuration;  // nothing to set up on Windows
  // The length 24 keeps the zero byte and the text after it, where the char pointer constructor
  // alone would stop at the zero.
  const std::string secret = std::string("device key \0 with a zero", 24);
  const auto blob = protectForUser(secret, "Quarrion device credentials");
  ASSERT_TRUE(blob);
  EXPECT_EQ(text(*blob).find(secret.substr(0, 10)), std::string::npos);  // never in the clear
  const auto plain = unprotectForUser(*blob, "Quarrion device credentials");
  ASSERT_TRUE(plain);
  EXPECT_EQ(text(*plain), secret);
  // An empty plain text still makes a blob, and that blob opens to nothing.
  EXPECT_EQ(text(*unprotectForUser(*protectForUser("", "empty"), "empty")), "");

  auto first = *blob, middle = *blob, last = *blob;
  first[0] ^= 1;
  middle[middle.size() / 2] ^= 1;
  last.back() ^= 1;
  const struct {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::string description;
  } refused[] = {
      {"another description", *blob, "Quarrion credentials"},
      {"first byte changed", first, "Quarrion device credentials"},
      {"middle byte changed", middle, "Quarrion device credentials"},
      {"last byte changed", last, "Quarrion device credentials"},
      {"cut short", std::vector<std::uint8_t>(blob->begin(), blob->end() - 1), "Quarrion device credentials"},
      {"empty", {}, "Quarrion device credentials"},
      {"invalid description", *blob, "\xff"},
  };
  for (const auto& c : refused) EXPECT_FALSE(unprotectForUser(c.blob, c.description)) << c.name;
}

TEST(UserProtection, AnotherUserCannotOpenTheBlob) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's DPAPI is not bound to the user (a blob opens in another prefix); the Linux build "
                  "checks this property";
#else
  const PrivateConfiguration mine;
  const auto blob = protectForUser("secret", "Quarrion device credentials");
  ASSERT_TRUE(blob);
  // The second PrivateConfiguration moves XDG_CONFIG_HOME to a new empty folder. Unprotecting
  // never creates a key, so it fails there, and mine.use() then restores access.
  const PrivateConfiguration other;  // another user's configuration folder, with no master key
  EXPECT_FALSE(unprotectForUser(*blob, "Quarrion device credentials"));
  mine.use();
  EXPECT_TRUE(unprotectForUser(*blob, "Quarrion device credentials"));
#endif
}

}  // namespace
}  // namespace oravel::platform
