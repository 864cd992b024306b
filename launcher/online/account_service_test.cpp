// The reference service's account routes, driven by this device's real keys and transport:
// device sign-in, "/me", renewal with rotating refresh tokens, sign-out, and the proof checks.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "launcher/online/base64.h"
#include "launcher/online/test_account_service.h"
#include "launcher/online/test_user_config.h"
#include "tests/support/temp_folder.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A proof made outside DeviceIdentity, with any timestamp, from the stored private key.
std::string handMadeProof(const fs::path& folder, const std::string& timestamp, const std::string& method,
                          const std::string& path, const std::string& bodyText, const std::string& token) {
  // The stored private field is decoded as URL-safe base64 into one blob, and the key is rebuilt
  // from fixed offsets in it.
  const auto blob = decode64(readCredentials(folder / "device-key.json").at("private").get<std::string>(), true);
  std::vector<std::uint8_t> point = {0x04};
  // The 64 bytes after the first 8 become the public point, behind the uncompressed-point prefix
  // 0x04. The 32 bytes after them are the private scalar.
  point.insert(point.end(), blob.begin() + 8, blob.begin() + 72);
  BIGNUM* d = BN_bin2bn(blob.data() + 72, 32, nullptr);
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(context);
  // The group name, public point and private scalar are combined into one P-256 key pair through
  // OpenSSL's parameter builder.
  EVP_PKEY_fromdata(context, &key, EVP_PKEY_KEYPAIR, params);
  // The nonce is fresh, so only the caller's timestamp differs from a proof DeviceIdentity would
  // make.
  const std::string nonce = randomId();
  const std::string bodyHash = qrn::updates::sha256Text(bodyText);
  // The signed text covers timestamp, nonce, method, path, a SHA-256 of the body text and a
  // SHA-256 of the token.
  const std::string canonical = DeviceIdentity::canonicalText(timestamp, nonce, method, path, bodyHash,
                                                              qrn::updates::sha256Text(token));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  unsigned char der[80];
  std::size_t derSize = sizeof der;
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(md, der, &derSize, reinterpret_cast<const unsigned char*>(canonical.data()), canonical.size());
  const unsigned char* cursor = der;
  // OpenSSL returns a DER signature. It is parsed to get r and s, and each is left-padded to 32
  // bytes to form the raw 64-byte r||s form.
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize));
  std::vector<std::uint8_t> raw(64);
  BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
  ECDSA_SIG_free(signature);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  BN_free(d);
  // The proof is "v2." followed by the timestamp, nonce and body hash, then the URL-safe base64 of
  // the raw signature, all joined with dots.
  return "v2." + timestamp + "." + nonce + "." + bodyHash + "." + encode64(raw, true);
}

// Current Unix time in seconds plus shift, as decimal text. For example, shift -400 dates a proof
// 400 s in the past.
std::string now(int shift = 0) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      shift);
}

class AccountService : public ::testing::Test {
 protected:
  testing::TestUserConfig config;
  testing::TestAccountService accounts;
  oravel::testing::TempFolder state{"online-service"};
  fs::path folder = state / "online";

  json me(DeviceIdentity& device, const std::string& token) const {
    // A GET of "/me" whose proof is signed by this device over the same method, path, a null body
    // and the same token.
    return http(accounts.baseUrl() + "/me", "GET", token, nullptr, nullptr, device.proof("GET", "/me", nullptr, token));
  }

  // The status and error code of a request, 200 when it succeeds.
  static std::pair<int, std::string> outcome(const std::function<void()>& call) {
    // Any exception other than HttpError escapes, so an unexpected failure fails the test instead
    // of being counted as an outcome.
    try {
      call();
      return {200, ""};
    } catch (const HttpError& error) {
      return {error.status, error.code};
    }
  }
};

TEST_F(AccountService, DeviceSignInThenMe) {
  const std::string id = accounts.createAccount("aline");
  DeviceIdentity device(folder);
  // begin() registers the device and opens a sign-in; the member checks below are what the
  // launcher relies on.
  const json login = accounts.begin(device);
  for (const char* member : {"deviceId", "deviceSecret", "userCode", "verificationUri"}) {
    EXPECT_TRUE(login.at(member).is_string()) << member;
  }
  // Polling before approval only reports that the sign-in is pending.
  EXPECT_EQ(accounts.poll(device, login), json({{"pending", true}}));
  accounts.approve(login, "aline");
  const json session = accounts.poll(device, login);
  for (const char* member : {"token", "refreshToken", "deviceSession"}) EXPECT_TRUE(session.at(member).is_string());
  EXPECT_TRUE(session.at("expiresAt").is_number_integer());
  // The sign-in is used once.
  EXPECT_EQ(outcome([&] { accounts.poll(device, login); }), std::make_pair(400, std::string("invalid_grant")));

  // The new token with a proof from the same device is enough to read the account.
  const json answer = me(device, session.at("token"));
  EXPECT_EQ(answer.at("user").at("id"), id);
  EXPECT_EQ(answer.at("user").at("username"), "aline");
  EXPECT_EQ(answer.at("playtest"), json({{"status", "invitation_required"}}));
  EXPECT_EQ(answer.at("deviceBound"), true);
  EXPECT_EQ(answer.at("emailVerified"), true);

  const std::string revision(64, 'a');
  // The test-only control route changes the playtest state. The 64-character revision comes back
  // with "allowed".
  accounts.service.controlPost("/_test/playtest", {{"username", "aline"}, {"status", "allowed"}, {"revision", revision}});
  EXPECT_EQ(me(device, session.at("token")).at("playtest"), json({{"status", "allowed"}, {"revision", revision}}));
}

TEST_F(AccountService, ADeniedSignInEndsAndAPasswordIsNeededToApprove) {
  accounts.createAccount("bruno");
  DeviceIdentity device(folder);
  const json login = accounts.begin(device);
  // Approval requires the account's password; a wrong one is refused before the sign-in is denied.
  EXPECT_THROW(accounts.service.controlPost("/_test/device/approve", {{"userCode", login.at("userCode")},
                                                                      {"username", "bruno"},
                                                                      {"password", "pas le bon"}}),
               std::runtime_error);
  accounts.service.controlPost("/_test/device/deny", {{"userCode", login.at("userCode")}});
  EXPECT_EQ(outcome([&] { accounts.poll(device, login); }), std::make_pair(400, std::string("access_denied")));
  EXPECT_EQ(outcome([&] {
              // A public key of 87 'A' characters is refused as a key before any sign-in starts.
              http(accounts.baseUrl() + "/auth/device", "POST", "", {{"publicKey", std::string(87, 'A')}}, nullptr, "");
            }),
            std::make_pair(400, std::string("invalid_key")));
}

TEST_F(AccountService, PasswordsAndTokensAreStoredOnlyAsHashes) {
  accounts.createAccount("chloe");
  const json session = accounts.signIn(folder, "chloe");
  sqlite3* database = nullptr;
  // The service's database is opened directly to see what it stores on disk.
  ASSERT_EQ(sqlite3_open((accounts.service.dataFolder() / "accounts.sqlite").c_str(), &database), SQLITE_OK);
  std::string everything;
  // Every stored password and every access and refresh hash are joined into one string. No secret
  // may appear anywhere in it.
  for (const char* sql : {"SELECT password FROM accounts", "SELECT access_hash || refresh_hash FROM sessions"}) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(database, sql, -1, &statement, nullptr), SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) everything += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
  }
  sqlite3_close(database);
  // The password column comes first, so the string must start with the stored hash's "scrypt$"
  // marker.
  EXPECT_TRUE(everything.starts_with("scrypt$")) << everything;
  for (const std::string& secret : {testing::testPassword, session.at("token").get<std::string>(),
                                   session.at("refreshToken").get<std::string>()}) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AccountService, EveryRequestMustCarryAFreshProofOfItsOwnDevice) {
  accounts.createAccount("denis");
  accounts.createAccount("emma");
  const json session = accounts.signIn(folder, "denis");
  const std::string token = session.at("token");
  const json otherSession = accounts.signIn(state / "other", "emma");
  DeviceIdentity device(folder);
  DeviceIdentity otherDevice(state / "other");
  const std::string meUrl = accounts.baseUrl() + "/me";
  const auto refused = std::make_pair(401, std::string("invalid_proof"));

  // Tampered body: the proof covers another body than the one sent.
  const json body = {{"all", true}};
  // The proof covers {"all": false} while {"all": true} is sent, so the body hash no longer
  // matches.
  const std::string logoutProof = device.proof("POST", "/accounts/logout", {{"all", false}}, token);
  EXPECT_EQ(outcome([&] { http(accounts.baseUrl() + "/accounts/logout", "POST", token, body, nullptr, logoutProof); }),
            refused);
  // Replayed nonce.
  const std::string proof = device.proof("GET", "/me", nullptr, token);
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, proof); }), std::make_pair(200, std::string()));
  // The first use of this proof passed; the same proof again is refused because its nonce was
  // already seen.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, proof); }), refused);
  // Stale or future timestamps; a fresh hand-made one passes, so the key and the text are right.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, handMadeProof(folder, now(-400), "GET", "/me", "", token)); }),
            refused);
  // Proofs 400 s old and 400 s ahead are both refused, while one 5 s old passes, which shows
  // handMadeProof builds a valid proof.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, handMadeProof(folder, now(400), "GET", "/me", "", token)); }),
            refused);
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, handMadeProof(folder, now(-5), "GET", "/me", "", token)); }),
            std::make_pair(200, std::string()));
  // Another path, another token, another device.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, device.proof("GET", "/friends", nullptr, token)); }),
            refused);
  // Each of these proofs fails on one point only: the path "/friends", the token "x", or the other
  // device's key.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, device.proof("GET", "/me", nullptr, "x")); }), refused);
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, otherDevice.proof("GET", "/me", nullptr, token)); }),
            refused);
  // A token of another session, signed by this device.
  const std::string stolen = otherSession.at("token");
  // A valid token from another session, signed by this device, is refused, so a token works only
  // with the key it was issued to.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", stolen, nullptr, nullptr, device.proof("GET", "/me", nullptr, stolen)); }),
            refused);
  // No proof, no token, an unknown token.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", token, nullptr, nullptr, ""); }), refused);
  // Without any token the answer is "unauthorized", not "invalid_proof". The same holds for an
  // unknown token.
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", "", nullptr, nullptr, ""); }), std::make_pair(401, std::string("unauthorized")));
  EXPECT_EQ(outcome([&] { http(meUrl, "GET", "unknown-token-abcdefghijk", nullptr, nullptr, ""); }),
            std::make_pair(401, std::string("unauthorized")));
  // The session survived all of it.
  EXPECT_EQ(me(device, token).at("user").at("username"), "denis");
}

TEST_F(AccountService, RenewalRotatesTheRefreshTokenAndAReusedOneRevokesTheSession) {
  accounts.createAccount("fanny");
  const json session = accounts.signIn(folder, "fanny");
  DeviceIdentity device(folder);
  // The refresh call carries no bearer token, so its proof is signed over an empty token.
  const auto refresh = [&](const json& from, const std::string& requestId) {
    const json body = {{"deviceSession", from.at("deviceSession")}, {"refreshToken", from.at("refreshToken")},
                       {"requestId", requestId}};
    return http(accounts.baseUrl() + "/auth/refresh", "POST", "", body, nullptr,
                device.proof("POST", "/auth/refresh", body, ""));
  };
  const json renewed = refresh(session, "request-1");
  EXPECT_NE(renewed.at("token"), session.at("token"));
  EXPECT_NE(renewed.at("refreshToken"), session.at("refreshToken"));
  EXPECT_EQ(renewed.at("deviceSession"), session.at("deviceSession"));
  // Renewal ends the previous access token at once.
  EXPECT_EQ(outcome([&] { me(device, session.at("token")); }), std::make_pair(401, std::string("unauthorized")));
  // The answer was lost: the same request sent again is answered, and only the last pair lives.
  const json resent = refresh(session, "request-1");
  // Resent with the old refresh token under the same request id, the renewal is answered again.
  // The pair it returns replaces the first renewed pair.
  EXPECT_EQ(me(device, resent.at("token")).at("user").at("username"), "fanny");
  EXPECT_EQ(outcome([&] { me(device, renewed.at("token")); }), std::make_pair(401, std::string("unauthorized")));
  // The first refresh token under another identifier is a reuse: the whole session ends.
  EXPECT_EQ(outcome([&] { refresh(session, "request-2"); }), std::make_pair(401, std::string("invalid_refresh")));
  // After that reuse, even the last renewed access token is refused.
  EXPECT_EQ(outcome([&] { me(device, resent.at("token")); }), std::make_pair(401, std::string("unauthorized")));
  // The refresh token of the revoked session is answered as an expired session, not as a reuse.
  EXPECT_EQ(outcome([&] { refresh(resent, "request-3"); }), std::make_pair(401, std::string("session_expired")));
}

TEST_F(AccountService, AnExpiredTokenAndASignedOutSessionAreRefused) {
  accounts.createAccount("gael");
  // A lifetime of -1 makes the issued token already expired, which the service reports as
  // "session_expired".
  accounts.setTokenLifetime(-1);
  const json session = accounts.signIn(folder, "gael");
  DeviceIdentity device(folder);
  EXPECT_EQ(outcome([&] { me(device, session.at("token")); }), std::make_pair(401, std::string("session_expired")));
  accounts.setTokenLifetime(3600);
  const json other = accounts.signIn(state / "second", "gael");
  DeviceIdentity second(state / "second");
  const std::string token = other.at("token");
  // Sign-out is a POST with an empty object body, and the proof is computed over that same empty
  // object.
  http(accounts.baseUrl() + "/accounts/logout", "POST", token, json::object(), nullptr,
       second.proof("POST", "/accounts/logout", json::object(), token));
  // After sign-out the token is unknown, so the answer is "unauthorized" rather than
  // "session_expired".
  EXPECT_EQ(outcome([&] { me(second, token); }), std::make_pair(401, std::string("unauthorized")));
}

}  // namespace
}  // namespace qrn::online
