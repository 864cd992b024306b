/*
 * Checks DeviceIdentity against its storage and against OpenSSL as an independent verifier. Tests
 * create identities in a temporary folder under a per-test user configuration, inspect the stored
 * blob through readCredentials, plant damaged or foreign key files, race forked processes for the
 * first key, and rebuild each proof's canonical text so libcrypto and the openssl command can
 * check its signature. split() enforces the proof's exact shape before any part is used.
 */
#include "launcher/online/device_identity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>

#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/credentials.h"
#include "launcher/online/test_user_config.h"
#include "tests/support/failure.h"
#include "tests/support/program.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;
using oravel::testing::failureOf;

struct Proof {
  std::string timestamp, nonce, bodyHash, signature;
};

Proof split(const std::string& proof) {
  // Signed decimal seconds, a 32-character URL-safe nonce, 64 lowercase hex digits of SHA-256, and
  // 86 characters for a 64-byte signature, since ceil(64 × 4 / 3) = 86 without padding.
  static const std::regex shape(R"(v2\.(-?[0-9]+)\.([A-Za-z0-9_-]{32})\.([0-9a-f]{64})\.([A-Za-z0-9_-]{86}))");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(proof, match, shape)) << proof;
  // The EXPECT above has already failed; empty parts keep callers from reading unmatched groups.
  if (match.empty()) return {};
  return {match[1], match[2], match[3], match[4]};
}

// The PEM SubjectPublicKeyInfo of a P-256 point, as a peer would publish it.
std::string publicKeyPem(const std::string& publicKey) {
  std::vector<std::uint8_t> der = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                                   0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  const auto point = decode64(publicKey, true);
  der.insert(der.end(), point.begin(), point.end());
  const std::string text = encode64(der, false);
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // Standard Base64 cut into 64-character lines, the layout PEM readers expect.
  for (std::size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

// r ‖ s as the DER signature openssl reads.
std::string derSignature(const std::vector<std::uint8_t>& raw) {
  ECDSA_SIG* signature = ECDSA_SIG_new();
  // Each 32-byte half becomes a big number, so leading zero bytes read correctly, and the
  // signature object takes ownership of both until ECDSA_SIG_free.
  ECDSA_SIG_set0(signature, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int size = i2d_ECDSA_SIG(signature, &der);
  std::string text(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  ECDSA_SIG_free(signature);
  return text;
}

class Identity : public ::testing::Test {
 protected:
  testing::TestUserConfig config;
  oravel::testing::TempFolder state{"online-identity"};
  fs::path folder = state / "online";
};

TEST_F(Identity, KeyIsMadeOnceStoredProtectedAndReloaded) {
  std::string first;
  {
    DeviceIdentity identity(folder);
    first = identity.publicKey();
  }
  EXPECT_EQ(first.size(), 87u);
  EXPECT_EQ(decode64(first, true).at(0), 0x04);
  // The file on disk holds only the protected container; the plain key is reached only through
  // readCredentials.
  const auto container = nlohmann::json::parse(std::ifstream(folder / "device-key.json"));
  EXPECT_TRUE(container.contains("protected"));
  const auto stored = readCredentials(folder / "device-key.json");
  EXPECT_EQ(stored.size(), 1u);
  const auto blob = decode64(stored.at("private").get<std::string>(), true);
  // 104 bytes: the 8-byte header checked below, the 64 bytes the public point is cut from, and 32
  // bytes after them.
  ASSERT_EQ(blob.size(), 104u);
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.begin() + 8),
            (std::vector<std::uint8_t>{0x45, 0x43, 0x53, 0x32, 32, 0, 0, 0}));
  // ceil(104 × 4 / 3) = 139 URL-safe characters without padding.
  EXPECT_EQ(stored.at("private").get<std::string>().size(), 139u);
  // A second identity over the same folder loads the key instead of making one.
  EXPECT_EQ(DeviceIdentity(folder).publicKey(), first);
}

TEST_F(Identity, AnEmptyKeyDocumentIsReplacedByAFreshKey) {
  writeCredentials(folder / "device-key.json", nlohmann::json::object());
  const std::string made = DeviceIdentity(folder).publicKey();
  EXPECT_EQ(DeviceIdentity(folder).publicKey(), made);
}

TEST_F(Identity, DamagedKeysFailAndAreNeverReplaced) {
  const fs::path keyFile = folder / "device-key.json";
  struct Case {
    nlohmann::json stored;
    std::string failure;
  };
  std::vector<std::uint8_t> wrongHeader(104, 1);
  // One byte short, the right length with the wrong header, and "a+b", which the URL-safe decoder
  // rejects with its own message.
  const Case cases[] = {
      {{{"private", encode64(std::vector<std::uint8_t>(103, 1), true)}}, "Protection de l’identité de cet appareil indisponible."},
      {{{"private", encode64(wrongHeader, true)}}, "Protection de l’identité de cet appareil indisponible."},
      {{{"private", "a+b"}}, "Image ou identité encodée invalide."},
  };
  for (const auto& c : cases) {
    writeCredentials(keyFile, c.stored);
    EXPECT_EQ(failureOf([&] { DeviceIdentity identity(folder); }), c.failure) << c.stored;
    // After each failure the stored document reads back unchanged: a damaged key is never
    // replaced.
    EXPECT_EQ(readCredentials(keyFile), c.stored);
  }
  writeCredentials(keyFile, {{"other", 1}});
  EXPECT_THROW(DeviceIdentity identity(folder), nlohmann::json::out_of_range);
  // A key pair whose private scalar does not belong to its public point.
  std::vector<std::uint8_t> blob;
  {
    DeviceIdentity identity(folder / "a");
    blob = decode64(readCredentials(folder / "a" / "device-key.json").at("private").get<std::string>(), true);
  }
  // Flipping the lowest bit of the last byte keeps length and header but breaks the pair, so
  // fromBlob refuses it.
  blob[103] ^= 1;
  writeCredentials(keyFile, {{"private", encode64(blob, true)}});
  EXPECT_EQ(failureOf([&] { DeviceIdentity identity(folder); }), "Protection de l’identité de cet appareil indisponible.");
}

TEST_F(Identity, AKeyCopiedToAnotherUserIsRefusedNotReplaced) {
  const std::string mine = DeviceIdentity(folder).publicKey();
  {
    testing::TestUserConfig otherUser;
    EXPECT_EQ(failureOf([&] { DeviceIdentity identity(folder); }), "Protection de l’identité de cet appareil indisponible.");
  }
  config.use();
  // Back under the first configuration the key made earlier is still the one loaded, so the
  // refusal above wrote nothing.
  EXPECT_EQ(DeviceIdentity(folder).publicKey(), mine);
}

TEST_F(Identity, ALinkedIdentityFolderIsRefused) {
  oravel::testing::TempFolder elsewhere("online-elsewhere");
  fs::create_symlink(elsewhere.path(), folder);
  EXPECT_EQ(failureOf([&] { DeviceIdentity identity(folder); }), "Dossier d’identité symbolique refusé.");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(Identity, ProcessesStartingTogetherShareOneMasterKeyAndOneDeviceKey) {
  constexpr int children = 4;
  std::vector<pid_t> pids;
  for (int i = 0; i < children; ++i) {
    // Children start together; the credentials lock lets one create the key while the rest wait
    // and then read it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        DeviceIdentity identity(folder);
        // _exit leaves without running exit handlers or static destructors inherited from the
        // parent; any exception shows as status 1.
        std::ofstream(state / ("key" + std::to_string(i))) << identity.publicKey();
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Every child's public key must equal the one a later load finds, so exactly one key was made
  // and kept.
  const std::string expected = DeviceIdentity(folder).publicKey();
  for (int i = 0; i < children; ++i) {
    std::ifstream stream(state / ("key" + std::to_string(i)));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), expected) << i;
  }
}

// `signature` (DER) over `text` checked with the PEM public key, as `openssl dgst -sha256 -verify` does.
bool verifiedByLibcrypto(const std::string& pem, const std::string& signature, const std::string& text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(memory.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A null pointer or any result other than 1 counts as not verified.
  return key && context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

TEST_F(Identity, ProofsVerifyWithOpensslAgainstTheExportedPublicKey) {
  DeviceIdentity identity(folder);
  const std::string pem = publicKeyPem(identity.publicKey());
  oravel::testing::writeFile(state / "device.pem", pem);
  const std::string tokenHash = qrn::updates::sha256Text("access-token");
  // Enough proofs that a signature half below 2^248 (one in 128) shows a missing zero-padding. The
  // openssl command checks the first few, as a peer with only the command line would; the same
  // library in this process checks them all (300 runs of the command took 6 s of processor time).
  for (int i = 0; i < 300; ++i) {
    const nlohmann::json body = {{"n", i}, {"text", "é"}};
    // The query must stay out of the signature, so the canonical text below uses
    // "/friends/request" alone; the body carries non-ASCII text so its dump is hashed as sent.
    const std::string proof = identity.proof("POST", "/friends/request?x=" + std::to_string(i), body, "access-token");
    const Proof parts = split(proof);
    ASSERT_EQ(parts.bodyHash, qrn::updates::sha256Text(body.dump()));
    const auto raw = decode64(parts.signature, true);
    // Raw r ‖ s, 32 bytes each, which derSignature turns into DER for both verifiers.
    ASSERT_EQ(raw.size(), 64u);
    const std::string canonical =
        DeviceIdentity::canonicalText(parts.timestamp, parts.nonce, "POST", "/friends/request", parts.bodyHash, tokenHash);
    const std::string signature = derSignature(raw);
    ASSERT_TRUE(verifiedByLibcrypto(pem, signature, canonical)) << proof;
    if (i >= 3) continue;
    oravel::testing::writeFile(state / "canonical.txt", canonical);
    oravel::testing::writeFile(state / "signature.der", signature);
    const auto result = oravel::testing::runProgram({"/usr/bin/openssl", "dgst", "-sha256", "-verify",
                                                      (state / "device.pem").string(), "-signature",
                                                      (state / "signature.der").string(),
                                                      (state / "canonical.txt").string()});
    ASSERT_EQ(result.exitCode, 0) << proof << "\n" << result.out << result.err;
    // On success openssl dgst prints exactly this line.
    ASSERT_EQ(result.out, "Verified OK\n");
  }
}

TEST_F(Identity, ProofCanonicalFormRules) {
  DeviceIdentity identity(folder);
  const std::string emptyHash = qrn::updates::sha256Text("");
  const Proof get = split(identity.proof("GET", "/me", {{"ignored", true}}, ""));
  // GET hashes the empty string although a body is passed.
  EXPECT_EQ(get.bodyHash, emptyHash);
  const Proof post = split(identity.proof("POST", "/me", nlohmann::json::object(), ""));
  EXPECT_EQ(post.bodyHash, qrn::updates::sha256Text("{}"));
  EXPECT_NE(get.nonce, post.nonce);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The timestamp is Unix time in seconds, within 5 s of the test's own clock.
  EXPECT_LE(std::abs(std::stoll(get.timestamp) - now), 5);
  // Fields are joined by "\n" with no newline after the token hash.
  EXPECT_EQ(DeviceIdentity::canonicalText("1", "n", "GET", "/me", "b", "t"), "quarrion-device-v2\n1\nn\nGET\n/me\nb\nt");
  // Same second, same request: still two different proofs.
  EXPECT_NE(identity.proof("GET", "/me", nullptr, ""), identity.proof("GET", "/me", nullptr, ""));
}

}  // namespace
}  // namespace qrn::online
