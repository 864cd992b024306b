#include <gtest/gtest.h>

#include "platform/crypto.h"

namespace oravel::platform {
namespace {

TEST(P256Key, BlobRoundTripsAndAMismatchedOrForeignBlobIsRefused) {
  auto key = P256Key::generate();
  ASSERT_TRUE(key);
  P256Key::Blob blob{};
  ASSERT_TRUE(key->exportBlob(blob));
  const auto again = P256Key::fromBlob(blob);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->publicPoint(), key->publicPoint());
  EXPECT_TRUE(std::equal(blob.begin() + 8, blob.begin() + 72, key->publicPoint()->begin() + 1));

  P256Key::Blob foreign = blob;
  foreign[3] = '1';  // "ECS1": a key-exchange blob
  EXPECT_FALSE(P256Key::fromBlob(foreign));
  P256Key::Blob mismatched = blob;
  mismatched[103] ^= 1;  // d no longer belongs to (X, Y)
  EXPECT_FALSE(P256Key::fromBlob(mismatched));

  const auto first = key->sign("message");
  const auto second = key->sign("message");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);  // ECDSA draws a fresh nonce for each signature
}

TEST(Aes256Gcm, OpensOnlyWhatWasSealedUnderTheSameKeyAndData) {
  AesKey key{};
  ASSERT_TRUE(randomBytes(key));
  const auto sealed = sealAes256Gcm(key, "secret", "context");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), aesGcmNonceSize + 6 + aesGcmTagSize);
  const auto plain = openAes256Gcm(key, *sealed, "context");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "secret");

  EXPECT_FALSE(openAes256Gcm(key, *sealed, "other context"));
  auto damaged = *sealed;
  damaged[aesGcmNonceSize] ^= 1;
  EXPECT_FALSE(openAes256Gcm(key, damaged, "context"));
  AesKey other = key;
  other[0] ^= 1;
  EXPECT_FALSE(openAes256Gcm(other, *sealed, "context"));
  EXPECT_FALSE(openAes256Gcm(key, std::vector<std::uint8_t>(aesGcmNonceSize + aesGcmTagSize - 1), "context"));
  EXPECT_NE(*sealAes256Gcm(key, "secret", "context"), *sealed);  // a fresh nonce each time
}

}  // namespace
}  // namespace oravel::platform
