/*
 * Tests that P256Key round-trips through its blob, refuses a blob with another header or with a
 * private scalar that does not match its point, and signs differently each time. It checks that a
 * fixed blob imports to its expected point and exports back to itself. It also checks that
 * AES-256-GCM opens only with the same key, associated data and untouched bytes.
 */
#include <gtest/gtest.h>

#include "platform/crypto.h"

#include <string>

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
  // Blob bytes 8 to 71 are the public point without its 0x04 prefix.
  EXPECT_TRUE(std::equal(blob.begin() + 8, blob.begin() + 72, key->publicPoint()->begin() + 1));

  P256Key::Blob foreign = blob;
  foreign[3] = '1';  // "ECS1": a key-exchange blob
  EXPECT_FALSE(P256Key::fromBlob(foreign));
  P256Key::Blob mismatched = blob;
  // Byte 103 is the last byte of d; X and Y are left intact, so only the link between d and the
  // point is broken.
  mismatched[103] ^= 1;  // d no longer belongs to (X, Y)
  EXPECT_FALSE(P256Key::fromBlob(mismatched));

  const auto first = key->sign("message");
  const auto second = key->sign("message");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);  // ECDSA draws a fresh nonce for each signature
}

// The key of RFC 6979, A.2.5: its blob imports on every system and gives the same public point.
TEST(P256Key, AKnownBlobGivesItsKnownPublicPoint) {
  const std::string x = "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6";
  const std::string y = "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
  const std::string d = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
  P256Key::Blob blob{0x45, 0x43, 0x53, 0x32, 32, 0, 0, 0};
  const std::string all = x + y + d;
  // Each pair of hex digits becomes one byte, giving 96 bytes of X, Y and d in that order from
  // offset 8.
  for (std::size_t i = 0; i < 96; ++i) blob[8 + i] = static_cast<std::uint8_t>(std::stoi(all.substr(2 * i, 2), nullptr, 16));
  const auto key = P256Key::fromBlob(blob);
  ASSERT_TRUE(key);
  const auto point = key->publicPoint();
  ASSERT_TRUE(point);
  EXPECT_EQ((*point)[0], 0x04);
  EXPECT_TRUE(std::equal(point->begin() + 1, point->end(), blob.begin() + 8));
  P256Key::Blob exported{};
  ASSERT_TRUE(key->exportBlob(exported));
  // A byte-for-byte equal export shows the blob is read and written with the same layout.
  EXPECT_EQ(exported, blob);
}

TEST(Aes256Gcm, SealsAnEmptyTextAndALargeOne) {
  AesKey key{};
  ASSERT_TRUE(randomBytes(key));
  // The empty text yields nonce plus tag only; the second text is 1 << 20 = 1048576 bytes.
  for (const std::string& plain : {std::string(), std::string(1 << 20, 'q')}) {
    const auto sealed = sealAes256Gcm(key, plain, "");
    ASSERT_TRUE(sealed) << plain.size();
    EXPECT_EQ(sealed->size(), aesGcmNonceSize + plain.size() + aesGcmTagSize);
    const auto opened = openAes256Gcm(key, *sealed, "");
    ASSERT_TRUE(opened) << plain.size();
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plain);
    auto damagedTag = *sealed;
    // The last byte belongs to the tag; flipping its top bit must make opening fail, even for the
    // empty text.
    damagedTag.back() ^= 0x80;
    EXPECT_FALSE(openAes256Gcm(key, damagedTag, "")) << plain.size();
  }
}

// Two 64-byte draws are expected to differ from each other and from all zeros.
TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
  std::array<std::uint8_t, 64> first{}, second{};
  ASSERT_TRUE(randomBytes(first));
  ASSERT_TRUE(randomBytes(second));
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<std::uint8_t, 64>{}));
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
  // The first byte after the nonce is the first ciphertext byte.
  damaged[aesGcmNonceSize] ^= 1;
  EXPECT_FALSE(openAes256Gcm(key, damaged, "context"));
  AesKey other = key;
  other[0] ^= 1;
  EXPECT_FALSE(openAes256Gcm(other, *sealed, "context"));
  // One byte shorter than nonce plus tag is refused by the size check alone.
  EXPECT_FALSE(openAes256Gcm(key, std::vector<std::uint8_t>(aesGcmNonceSize + aesGcmTagSize - 1), "context"));
  EXPECT_NE(*sealAes256Gcm(key, "secret", "context"), *sealed);  // a fresh nonce each time
}

}  // namespace
}  // namespace oravel::platform
