#include "platform/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace oravel::platform {
namespace {

TEST(Signature, SignsAndVerifiesOnlyTheExactMessageUnderItsOwnKey) {
  const SigningKeyPair pair = generateSigningKey();
  const SigningKeyPair other = generateSigningKey();
  ASSERT_EQ(pair.publicKey.size(), 32u);
  EXPECT_NE(pair.publicKey, other.publicKey);
  EXPECT_EQ(publicKeyOf(pair.privateKeyPem), pair.publicKey);
  EXPECT_EQ(keyIdOf(pair.publicKey).size(), 64u);
  EXPECT_NE(keyIdOf(pair.publicKey), keyIdOf(other.publicKey));

  const std::string message = "{\n  \"format\": 1\n}\n";
  const std::string signature = signMessage(pair.privateKeyPem, message);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(verifySignature(pair.publicKey, message, signature));
  EXPECT_TRUE(verifySignature(pair.publicKey, "", signMessage(pair.privateKeyPem, "")));

  std::string changedMessage = message;
  changedMessage[3] ^= 1;
  std::string changedSignature = signature;
  changedSignature[10] ^= 1;
  const struct {
    const char* name;
    std::string key, message, signature;
  } refused[] = {
      {"another key", other.publicKey, message, signature},
      {"one byte of the message changed", pair.publicKey, changedMessage, signature},
      {"one byte more", pair.publicKey, message + " ", signature},
      {"one byte of the signature changed", pair.publicKey, message, changedSignature},
      {"a short signature", pair.publicKey, message, signature.substr(0, 63)},
      {"a short key", pair.publicKey.substr(0, 31), message, signature},
      {"no key at all", "", message, signature},
  };
  for (const auto& c : refused) EXPECT_FALSE(verifySignature(c.key, c.message, c.signature)) << c.name;
}

TEST(Signature, RefusesWhatIsNotAnEd25519PrivateKey) {
  for (const std::string& pem : {std::string(), std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
                                std::string("not a key")}) {
    EXPECT_THROW(publicKeyOf(pem), std::runtime_error);
    EXPECT_THROW(signMessage(pem, "x"), std::runtime_error);
  }
}

TEST(Signature, OpensslReadsTheKeyAndChecksTheSignature) {
  // The key file is a standard PKCS#8 key: the studio's own tools read it.
  const testing::TempFolder folder;
  const SigningKeyPair pair = generateSigningKey();
  const std::string message = "signed bytes\n";
  std::ofstream(folder / "key.pem") << pair.privateKeyPem;
  std::ofstream(folder / "message", std::ios::binary) << message;
  std::ofstream(folder / "signature", std::ios::binary) << signMessage(pair.privateKeyPem, message);
  const std::string command = "openssl pkeyutl -verify -rawin -inkey '" + (folder / "key.pem").string() + "' -in '" +
                              (folder / "message").string() + "' -sigfile '" + (folder / "signature").string() +
                              "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ofstream(folder / "message", std::ios::binary) << "other bytes\n";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace oravel::platform
