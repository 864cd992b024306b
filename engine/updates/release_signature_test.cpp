// Signed releases against an update server of the tests' own: whatever it serves that the studio
// did not sign with a trusted key, or that is older than what is installed, is refused before
// anything is written, and a key list signed by a trusted key brings in the next key.
#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "engine/updates/bounded_json.h"
#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/manifest_test_support.h"
#include "engine/updates/release_signature.h"
#include "engine/updates/transfer.h"
#include "platform/signature.h"
#include "tests/support/failure.h"
#include "tests/support/hostile_server.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using oravel::testing::failureOf;
using oravel::testing::HostileServer;
using oravel::testing::readFile;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;
using namespace std::chrono_literals;

// The lengths 0 to 4 cover a group without padding, a group with two '=', a group with one '=' and
// a second group. The last value has a zero byte and a high byte.
TEST(Base64, RoundTripsAndRefusesAnythingButItsOneSpelling) {
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                  std::string("foob"), std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
  }
  EXPECT_EQ(encodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(encodeBase64("fo"), "Zm8=");
  // Each text fails for its own reason. "Zm8" and "Zm8==" have a length that is not a multiple of
  // 4. "Zm9=" leaves bits set under its padding. In "Z===" the third '=' reaches sextet. " ", '-'
  // and '_' are outside the alphabet. "Zm8=Zm8=" pads a group that is not the last one, and "=Zm8"
  // starts with '='.
  for (const char* text : {"Zm8", "Zm8==", "Zm9=", "Z===", "Zm 8=", "Zm-8", "Zm_8", "Zm8=Zm8=", "=Zm8"}) {
    EXPECT_FALSE(decodeBase64(text).has_value()) << text;
  }
}

// A fresh key the program does not trust.
std::string untrustedKey() { return oravel::platform::generateSigningKey().privateKeyPem; }
// Returns the Base64 of the raw public key, the form in which a key list names its keys.
std::string publicKeyText(const std::string& pem) { return encodeBase64(oravel::platform::publicKeyOf(pem)); }

class SignedReleaseTest : public ::testing::Test {
 protected:
  // The file sizes and hashes are set so that each object's content is its own path.
  SignedReleaseTest() {
    // A release of four small files, each holding its own path, published with sequence 2.
    manifest_ = validManifest();
    for (json& entry : manifest_["files"]) {
      const std::string path = entry["path"];
      entry["size"] = path.size();
      entry["sha256"] = sha256Text(path);
      // Each object is served under the hash of its content.
      objects_["/quarrion-desktop/objects/" + sha256Text(path)] = {200, path};
    }
    manifest_["sequence"] = 2;
    // The revision also names the release folder under "releases".
    manifest_["revision"] = std::string(64, '2');
  }

  // What the server answers: the manifest, its signature, and optionally a key list.
  struct Published {
    std::string manifest;
    std::optional<std::string> signature;  // none: 404
    std::optional<std::pair<std::string, std::string>> keyList;  // list, its signature
  };
  // Starts from the object answers and adds the manifest at the current path. Any path not listed
  // gets the server's default answer.
  std::map<std::string, HostileServer::Answer> answers(const Published& published) const {
    std::map<std::string, HostileServer::Answer> paths = objects_;
    const std::string current = "/quarrion-desktop/current/linux-x64.json";
    paths[current] = {200, published.manifest};
    paths[current + ".sig"] = published.signature ? HostileServer::Answer{200, *published.signature}
                                                  : HostileServer::Answer{404, "{}"};
    if (published.keyList) {
      paths["/quarrion-desktop/current/keys.json"] = {200, published.keyList->first};
      paths["/quarrion-desktop/current/keys.json.sig"] = {200, published.keyList->second};
    }
    return paths;
  }
  Client client(const HostileServer& server) {
    // Every client points at this server's origin and at the fixture's state tree.
    return Client(state_, server.origin() + "/quarrion-desktop", true, Game::quarrion, server.origin() + "/launcher");
  }
  static std::string signature(const std::string& key, const std::string& bytes) {
    // The signature is dumped compactly, not in canonical form, since the signature text itself is
    // not what gets signed.
    return signatureDocument(key, bytes).dump();
  }
  // Installs `manifest` as the current release directly, as an earlier update would have.
  void installDirectly(const json& manifest) {
    fs::create_directories(state_);
    atomicJson(state_ / "current.json", manifest);
    // Puts the game executable in the folder named by the revision, so the tree looks like a
    // finished installation.
    writeFile(state_ / "releases" / manifest["revision"].get<std::string>() / oravel::platform::executableName("quarrion"),
              "game");
  }
  // Every file of the state tree with its content.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> files;
    if (!fs::exists(state_)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(state_)) {
      // A folder is recorded as "/", so creating an empty folder also changes the snapshot.
      files[entry.path().lexically_relative(state_).string()] = entry.is_regular_file() ? readFile(entry.path()) : "/";
    }
    return files;
  }

  TempFolder folder_;
  const fs::path state_ = folder_ / "state";
  json manifest_;
  std::map<std::string, HostileServer::Answer> objects_;
  // A flag that the update calls take and that stays false in every test here.
  const std::atomic<bool> never_{false};
  // Signatures made with this key are checked below against builtInKeys(), so the test build
  // trusts it from the start.
  const std::string studioKey_ = oravel::testing::testSigningKey();
};

TEST_F(SignedReleaseTest, WhatTheStudioDidNotSignIsRefusedWithNothingWritten) {
  const std::string text = canonicalText(manifest_);
  std::string changed = text;
  // "\"commit\": \"" is 11 characters long, so this replaces the first character of the commit
  // value.
  changed[changed.find("\"commit\": \"") + 11] = 'd';  // one byte of the signed text
  json other = manifest_;
  other["revision"] = std::string(64, '3');
  const std::string otherKey = untrustedKey();
  // A list that would add otherKey. The cases below vary who signs it and whether its bytes match.
  json list{{"keys", json::array({{{"publicKey", publicKeyText(otherKey)}}})}, {"retired", json::array()}};
  const std::string listText = canonicalText(list);

  json older = manifest_;
  older["sequence"] = 1;
  older["revision"] = std::string(64, '1');
  json installed = manifest_;
  installed["sequence"] = 5;
  // At sequence 5 the installed release makes the sequence-1 release the older one.
  installed["revision"] = std::string(64, '5');

  // Each case holds a name, what the server publishes, the expected refusal and an optional
  // release installed first. Only the last case installs one, and its release is properly signed
  // and refused only as older.
  const struct {
    const char* name;
    Published published;
    std::string message;
    std::optional<json> installedFirst;
  } cases[] = {
      {"unsigned", {text, std::nullopt, std::nullopt}, unsignedRelease, std::nullopt},
      {"signed by an unknown key, no key list", {text, signature(otherKey, text), std::nullopt}, unsignedRelease,
       std::nullopt},
      {"signature of other bytes", {text, signature(studioKey_, canonicalText(other)), std::nullopt}, unsignedRelease,
       std::nullopt},
      {"one byte changed after signing", {changed, signature(studioKey_, text), std::nullopt}, unsignedRelease,
       std::nullopt},
      {"signature that is not a signature document", {text, "{\"keyId\": 1}", std::nullopt}, unsignedRelease,
       std::nullopt},
      {"signature of the wrong length", {text, json{{"keyId", signatureDocument(studioKey_, text)["keyId"]},
                                                   {"signature", encodeBase64("short")}}.dump(), std::nullopt},
       unsignedRelease, std::nullopt},
      {"key list signed by an untrusted key",
       {text, signature(otherKey, text), std::make_pair(listText, signature(otherKey, listText))}, unsignedRelease,
       std::nullopt},
      {"signed by a key the trusted key list does not name",
       {text, signature(untrustedKey(), text), std::make_pair(listText, signature(studioKey_, listText))},
       unsignedRelease, std::nullopt},
      {"key list changed after signing",
       {text, signature(otherKey, text), std::make_pair(listText + " ", signature(studioKey_, listText))},
       unsignedRelease, std::nullopt},
      {"an older signed release than the installed one",
       {canonicalText(older), signature(studioKey_, canonicalText(older)), std::nullopt}, olderRelease, installed},
  };
  // Each case starts from an empty state tree and a new server, and installs a release first when
  // the case asks for one. Only then is the snapshot taken.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_);
    HostileServer server({404, "{}"}, answers(c.published));
    Client updates = client(server);
    if (c.installedFirst) installDirectly(*c.installedFirst);
    const auto before = tree();
    // The check must fail with exactly the expected refusal message.
    EXPECT_EQ(failureOf([&] { updates.check(never_); }), c.message);
    // The snapshot comparison also catches temporary files left behind, not only files that were
    // changed.
    EXPECT_EQ(tree(), before) << "nothing written, nothing left behind";
  }
}

TEST_F(SignedReleaseTest, ASignedReleaseIsInstalledWithItsSignature) {
  const std::string text = canonicalText(manifest_);
  HostileServer server({404, "{}"}, answers({text, signature(studioKey_, text), std::nullopt}));
  Client updates = client(server);
  // check() returns the parsed manifest and installs nothing.
  const json checked = updates.check(never_);
  EXPECT_EQ(checked, manifest_);
  updates.install(checked, {}, never_);
  EXPECT_EQ(updates.installed(), manifest_);
  // The stored bytes are the canonical text that was signed, so the kept signature still verifies
  // offline.
  EXPECT_EQ(readFile(state_ / "current.json"), text);
  const json kept = json::parse(readFile(state_ / "current.json.sig"));
  EXPECT_TRUE(signedBy(builtInKeys(), readFile(state_ / "current.json"), kept));
  // Once installed, neither the checked signature nor its temporary file remains.
  EXPECT_FALSE(fs::exists(checkedSignaturePath(state_, Component::game)));
  EXPECT_FALSE(fs::exists(state_ / "available.tmp.sig"));

  // The same release signed again (or a newer sequence) is no downgrade; an equal one is checked again.
  EXPECT_EQ(updates.check(never_), manifest_);
}

TEST_F(SignedReleaseTest, AResumedDownloadVerifiesItsStoredSignatureOffline) {
  fs::create_directories(state_);
  // The ".invalid" domain is reserved and never resolves, so any network step fails.
  Client updates(state_, "https://updates.invalid/quarrion-desktop", false, Game::quarrion,
                 "https://updates.invalid/launcher");
  // A signature over the unaltered manifest.
  const json good = signatureDocument(studioKey_, canonicalText(manifest_));
  json altered = manifest_;
  altered["files"][0]["sha256"] = std::string(64, 'e');

  // The pending download's manifest no longer matches the signature kept with it.
  atomicJson(state_ / "download.json", {{"manifest", altered}, {"paused", true}, {"signature", good}});
  const std::string before = readFile(state_ / "download.json");
  // The refusal comes before anything is written: download.json stays the same and no release
  // folder appears.
  EXPECT_EQ(failureOf([&] { updates.install(altered, {}, never_); }), unsignedRelease);
  EXPECT_EQ(readFile(state_ / "download.json"), before);
  EXPECT_FALSE(fs::exists(state_ / "releases" / std::string(64, '2')));

  // With its own signature it goes on (and stops only at the network, which is not there).
  atomicJson(state_ / "download.json", {{"manifest", manifest_}, {"paused", true}, {"signature", good}});
  // Any failure other than the unsigned refusal shows that the stored signature was accepted.
  EXPECT_EQ(failureOf([&] { updates.install(manifest_, {}, never_); }).find("Version non signée"), std::string::npos);
  // The signature stays with the pending download for the next resume.
  EXPECT_EQ(read(state_ / "download.json").at("signature"), good);
}

TEST_F(SignedReleaseTest, ARotatedKeyIsAcceptedOnceAListSignedByATrustedKeyNamesIt) {
  const std::string nextKey = untrustedKey();
  const std::string nextId = oravel::platform::keyIdOf(oravel::platform::publicKeyOf(nextKey));
  const std::string studioId = oravel::platform::keyIdOf(oravel::platform::publicKeyOf(studioKey_));
  // The studio moves to its next key and retires the current one.
  const json list{{"keys", json::array({{{"publicKey", publicKeyText(nextKey)}}})}, {"retired", json::array({studioId})}};
  const std::string listText = canonicalText(list);
  const std::string text = canonicalText(manifest_);
  {
    HostileServer server({404, "{}"}, answers({text, signature(nextKey, text),
                                               std::make_pair(listText, signature(studioKey_, listText))}));
    Client updates = client(server);
    EXPECT_EQ(updates.check(never_), manifest_);
    // After the check the tree trusts the next key and not the studio key, which shows the merged
    // list was stored.
    const KeyRing trusted = trustedKeys(state_);
    EXPECT_EQ(trusted.count(nextId), 1u);
    EXPECT_EQ(trusted.count(studioId), 0u) << "retired";
    EXPECT_FALSE(fs::exists(state_ / "keys-available.tmp"));
  }
  {
    // From now on the next key alone: no key list needed, and the retired key is refused.
    HostileServer server({404, "{}"}, answers({text, signature(nextKey, text), std::nullopt}));
    // No key list is served; the next key now comes from the stored list.
    EXPECT_EQ(client(server).check(never_), manifest_);
  }
  {
    HostileServer server({404, "{}"}, answers({text, signature(studioKey_, text), std::nullopt}));
    EXPECT_EQ(failureOf([&] { client(server).check(never_); }), unsignedRelease);
  }
  // A list the retired key signs is no longer accepted either.
  const json back{{"keys", json::array({{{"publicKey", publicKeyText(studioKey_)}}})}};
  // acceptKeyList checks against the ring trusted now, in which the studio key is retired.
  EXPECT_EQ(failureOf([&] { acceptKeyList(state_, canonicalText(back), signature(studioKey_, canonicalText(back))); }),
            unsignedRelease);
}

TEST(ReleaseSignatureFiles, ABrokenListOfTrustedKeysLeavesTheBuiltInOnesAndALinkIsRefused) {
  TempFolder folder;
  // A cut-short document, an array, an array of "keys" and a numeric "retired" all fall back to
  // the built-in keys.
  for (const std::string text : {"{\"keys\": ", "[]", "{\"keys\": [], \"retired\": []}", "{\"retired\": 3}"}) {
    writeFile(folder / trustedKeysName, text);
    EXPECT_EQ(trustedKeys(folder.path()), builtInKeys()) << text;
  }
  fs::remove(folder / trustedKeysName);
  writeFile(folder / "elsewhere.json", R"({"keys": {}, "retired": []})");
  // The link points to a well-formed document and is still refused, because the link itself is
  // what fails.
  fs::create_symlink(folder / "elsewhere.json", folder / trustedKeysName);
  EXPECT_EQ(failureOf([&] { trustedKeys(folder.path()); }), "Lien symbolique refusé.");
}

}  // namespace
}  // namespace qrn::updates
