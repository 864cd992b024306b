#include "platform/signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include "tests/support/temp_folder.h"
#endif

namespace oravel::platform {
namespace {

std::string bytesOfHex(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(Signature, SignsAndVerifiesOnlyTheExactMessageUnderItsOwnKey) {
  const SigningKeyPair pair = generateSigningKey();
  const SigningKeyPair other = generateSigningKey();
  ASSERT_EQ(pair.publicKey.size(), 65u);
  EXPECT_EQ(pair.publicKey[0], '\x04');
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
  std::string changedR = signature;
  changedR[10] ^= 1;
  std::string changedS = signature;
  changedS[40] ^= 1;
  std::string offCurve = pair.publicKey;
  offCurve[64] ^= 1;
  std::string compressed = pair.publicKey;
  compressed[0] = '\x02';
  const struct {
    const char* name;
    std::string key, message, signature;
  } refused[] = {
      {"another key", other.publicKey, message, signature},
      {"one byte of the message changed", pair.publicKey, changedMessage, signature},
      {"one byte more", pair.publicKey, message + " ", signature},
      {"one byte of r changed", pair.publicKey, message, changedR},
      {"one byte of s changed", pair.publicKey, message, changedS},
      {"r and s zero", pair.publicKey, message, std::string(64, '\0')},
      {"r and s all ones", pair.publicKey, message, std::string(64, '\xff')},
      {"a short signature", pair.publicKey, message, signature.substr(0, 63)},
      {"a long signature", pair.publicKey, message, signature + '\0'},
      {"a short key", pair.publicKey.substr(0, 64), message, signature},
      {"a point off the curve", offCurve, message, signature},
      {"a point not in uncompressed form", compressed, message, signature},
      {"no key at all", "", message, signature},
  };
  for (const auto& c : refused) EXPECT_FALSE(verifySignature(c.key, c.message, c.signature)) << c.name;
}

// RFC 6979, A.2.5: the signature of "sample" with SHA-256 under its P-256 key, made elsewhere.
TEST(Signature, ChecksASignatureMadeByAnotherImplementation) {
  const std::string key = bytesOfHex(
      "04"
      "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
      "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
  const std::string signature = bytesOfHex(
      "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
      "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
  EXPECT_TRUE(verifySignature(key, "sample", signature));
  EXPECT_FALSE(verifySignature(key, "test", signature));
}

TEST(Signature, ReadsAKeyFileWrittenByTheOpensslTool) {
  // The reference service's test key (service/keys/test-signing-key.pem) and its public point.
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\n"
      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg1kZwUkec1geEJKm3\n"
      "ITgEsKTA5d/mKxz7j/9VJowNAcahRANCAATTNt7RalitDM+0HyYFly3+NDdhoZxj\n"
      "LU6jM0Jr1vccInEyZcuXxkDjkGm+S8pOiLDRk8KeAqNIvkPWVkYoRmyz\n"
      "-----END PRIVATE KEY-----\n";
  const std::string point = bytesOfHex(
      "04"
      "d336ded16a58ad0ccfb41f2605972dfe343761a19c632d4ea333426bd6f71c22"
      "713265cb97c640e39069be4bca4e88b0d193c29e02a348be43d6564628466cb3");
  EXPECT_EQ(publicKeyOf(pem), point);
  EXPECT_TRUE(verifySignature(point, "release", signMessage(pem, "release")));
  std::string damaged = pem;
  const std::size_t inScalar = pem.find('\n') + 1 + 56;  // the Base64 of the scalar's seventh byte
  damaged[inScalar] = damaged[inScalar] == 'A' ? 'B' : 'A';  // the scalar no longer matches the point
  EXPECT_THROW(publicKeyOf(damaged), std::runtime_error);
}

TEST(Signature, RefusesWhatIsNotAP256PrivateKey) {
  // The studio's former Ed25519 test key and a P-384 key are keys of other kinds.
  const std::string ed25519 =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJag+OPTEgt692/CBNiUz7FoPvgiaE6Dx1J6+gU/sQY6\n"
      "-----END PRIVATE KEY-----\n";
  const std::string p384 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDClbYovPeJYtqge4IW3\n"
      "IbbVnMfJkPMBxsxw81TIVYv0Va6q4GXHFHQSBQHhHE2HRYChZANiAASQi0tG3czM\n"
      "CVdAjnPCBIkIsTeAO5Dp0UcFY0VDW/3R43055rsXu7hL7fZWB3rujIZVLDx1HW/M\n"
      "jRCH0Nj4S2fM1OlyDROmTNoYF+BaGTp4WOcYwFPnLdsmYLBOHIHevbQ=\n"
      "-----END PRIVATE KEY-----\n";
  for (const std::string& pem : {std::string(), std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
                                std::string("not a key"), ed25519, p384}) {
    EXPECT_THROW(publicKeyOf(pem), std::runtime_error);
    EXPECT_THROW(signMessage(pem, "x"), std::runtime_error);
  }
}

#ifndef _WIN32
// r ‖ s as the DER structure of the openssl tool, and back.
std::string derInteger(std::string bytes) {
  while (bytes.size() > 1 && bytes[0] == '\0' && (bytes[1] & 0x80) == 0) bytes.erase(0, 1);
  if ((bytes[0] & 0x80) != 0) bytes.insert(0, 1, '\0');
  return std::string{'\x02', static_cast<char>(bytes.size())} + bytes;
}
std::string derOf(const std::string& raw) {
  const std::string body = derInteger(raw.substr(0, 32)) + derInteger(raw.substr(32));
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}
std::string rawOf(const std::string& der) {
  std::string raw;
  std::size_t at = 2;
  for (int half = 0; half < 2; ++half) {
    const std::size_t length = static_cast<unsigned char>(der.at(at + 1));
    std::string value = der.substr(at + 2, length);
    while (value.size() > 32) value.erase(0, 1);
    raw += std::string(32 - value.size(), '\0') + value;
    at += 2 + length;
  }
  return raw;
}

TEST(Signature, TheOpensslToolReadsTheKeyAndChecksSignaturesBothWays) {
  // The key file is a standard PKCS#8 key: the studio's own tools read it.
  const testing::TempFolder folder;
  const SigningKeyPair pair = generateSigningKey();
  const std::string message = "signed bytes\n";
  std::ofstream(folder / "key.pem") << pair.privateKeyPem;
  std::ofstream(folder / "message", std::ios::binary) << message;
  std::ofstream(folder / "signature", std::ios::binary) << derOf(signMessage(pair.privateKeyPem, message));
  const std::string key = "'" + (folder / "key.pem").string() + "'";
  const std::string command = "openssl pkeyutl -verify -digest sha256 -rawin -inkey " + key + " -in '" +
                              (folder / "message").string() + "' -sigfile '" + (folder / "signature").string() +
                              "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ofstream(folder / "message", std::ios::binary) << "other bytes\n";
  EXPECT_NE(std::system(command.c_str()), 0);

  const std::string sign = "openssl pkeyutl -sign -digest sha256 -rawin -inkey " + key + " -in '" +
                           (folder / "message").string() + "' -out '" + (folder / "made").string() + "'";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  std::ifstream made(folder / "made", std::ios::binary);
  std::stringstream der;
  der << made.rdbuf();
  EXPECT_TRUE(verifySignature(pair.publicKey, "other bytes\n", rawOf(der.str())));
  EXPECT_FALSE(verifySignature(pair.publicKey, message, rawOf(der.str())));
}
#endif

}  // namespace
}  // namespace oravel::platform
