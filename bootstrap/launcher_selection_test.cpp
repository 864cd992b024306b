/*
 * Tests selectLauncher, matches and compatible against a real temporary state tree, plus
 * readArguments and launcherArguments. FakeTable serves the bundle from a map, so a test can count
 * lookups or corrupt a single block. The fixture builds a five-file launcher release, its manifest
 * and a bundle with the index in block 1 and the files from block 1000. Most tests install once,
 * then damage the release, the store, the state document or the bundle, and check what a later
 * selectLauncher call repairs, keeps or refuses.
 */
#include "bootstrap/launcher_selection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "bootstrap/arguments.h"
#include "platform/file_lock.h"
#include "engine/updates/release_signature.h"
#include "platform/platform_name.h"
#include "platform/signature.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::failureOf;
using oravel::testing::readFile;
using oravel::testing::writeFile;
using qrn::bootstrap::ResourceTable;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content, in manifest order

// Serves blocks by identifier; lookups counts every find, hit or miss, and is mutable because find
// is const, so a test can prove the bundle was never read.
class FakeTable final : public ResourceTable {
 public:
  std::optional<std::string_view> find(int identifier) const override {
    ++lookups;
    const auto it = blocks.find(identifier);
    if (it == blocks.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  std::map<int, std::string> blocks;
  mutable int lookups = 0;
};

// The flavour changes only the program and serif.ttf, so releases of different flavours get
// different revisions while launcher.png, DejaVu.txt and sans.ttf keep the same hashes and share
// store objects.
Files launcherFiles(const std::string& flavour) {
  return {{oravel::platform::executableName("quarrion_launcher"), "#!/bin/sh\necho " + flavour + "\n"},
          {"launcher.png", "picture"},
          {"licenses/DejaVu.txt", "licence text"},
          {"sans.ttf", "sans"},
          {"serif.ttf", "serif " + flavour}};
}

// The revision is the SHA-256 of seed, so each seed gets its own folder under launcher/releases;
// multiGame false drops "multi-game-v1", which compatible requires.
json manifestOf(const Files& files, const std::string& seed, bool multiGame = true) {
  json entries = json::array();
  for (const auto& [path, content] : files) {
    json entry = {{"path", path}, {"size", content.size()}, {"sha256", qrn::updates::sha256Text(content)}};
    // Only the program gets the flag; cacheObject passes it on when writing the object, and the
    // first test checks X_OK on the installed copy.
    if (path == oravel::platform::executableName("quarrion_launcher")) entry["executable"] = true;
    entries.push_back(entry);
  }
  json manifest = {{"format", 1},
                   {"platform", qrn::updates::platform},
                   {"revision", qrn::updates::sha256Text(seed)},
                   {"commit", std::string(40, 'a')},
                   {"component", "launcher"},
                   {"files", entries}};
  manifest["capabilities"] = multiGame ? json{"account-launch-v1", "multi-game-v1"} : json{"account-launch-v1"};
  return manifest;
}

// The bundle's index, its manifest signed with `key` as the build step signs it.
std::string indexOf(const json& manifest, const json& resources,
                    const std::string& key = oravel::testing::testSigningKey()) {
  // Signing with any key other than the default gives an index that requireSigned refuses as
  // unsigned.
  return json{{"manifest", manifest},
              {"resources", resources},
              {"signature", qrn::updates::signatureDocument(key, qrn::updates::canonicalText(manifest))}}
      .dump();
}

// The bundle as the build step lays it out: the index, then the files from 1000.
FakeTable bundleOf(const Files& files, const json& manifest) {
  FakeTable table;
  json resources = json::object();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Identifiers follow manifest order: 1002 is licenses/DejaVu.txt, 1003 sans.ttf and 1004
    // serif.ttf, which the broken-bundle cases rely on.
    resources[files[i].first] = 1000 + static_cast<int>(i);
    table.blocks[1000 + static_cast<int>(i)] = files[i].second;
  }
  // Block 1 holds the index; erasing it makes selectLauncher fail with a missing resource.
  table.blocks[1] = indexOf(manifest, resources);
  return table;
}

class SelectLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Addresses under the reserved .invalid domain never resolve, so these tests pass only if
    // selectLauncher needs no network.
    client_ = std::make_unique<qrn::updates::Client>(state_, "https://updates.invalid/quarrion-desktop", false,
                                                     qrn::updates::Game::quarrion, "https://updates.invalid/launcher");
    files_ = launcherFiles("bundled");
    manifest_ = manifestOf(files_, "bundled");
    bundle_ = bundleOf(files_, manifest_);
  }
  fs::path releaseOf(const json& manifest) const {
    return state_ / "launcher" / "releases" / manifest["revision"].get<std::string>();
  }
  // Lists the store's names so tests can spot leftover ".bundle.tmp" files or any write to the
  // store.
  std::set<std::string> storeNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(state_ / "objects")) names.insert(entry.path().filename().string());
    return names;
  }

  oravel::testing::TempFolder temp_{"oravel-select-launcher"};
  const fs::path state_ = temp_ / "state";
  std::unique_ptr<qrn::updates::Client> client_;
  Files files_;
  json manifest_;
  FakeTable bundle_;
};

TEST_F(SelectLauncherTest, AFreshTreeGetsTheBundledReleaseInstalled) {
  const fs::path folder = qrn::bootstrap::selectLauncher(*client_, bundle_);
  EXPECT_EQ(folder, releaseOf(manifest_));
  EXPECT_EQ(client_->installedLauncher(), manifest_);
  EXPECT_TRUE(qrn::bootstrap::compatible(manifest_, folder));
  for (const auto& [path, content] : files_) {
    EXPECT_EQ(readFile(folder / path), content);
    EXPECT_EQ(readFile(state_ / "objects" / qrn::updates::sha256Text(content)), content);
  }
  const fs::path program = folder / oravel::platform::executableName("quarrion_launcher");
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);
  EXPECT_EQ(storeNames().size(), files_.size());  // no ".bundle.tmp" left behind

  // A second start finds everything verified and reads nothing from the bundle.
  bundle_.lookups = 0;
  EXPECT_EQ(qrn::bootstrap::selectLauncher(*client_, bundle_), folder);
  // Zero lookups means compatible accepted the installed release before the index was parsed.
  EXPECT_EQ(bundle_.lookups, 0);
}

TEST_F(SelectLauncherTest, ANewerVerifiedReleaseIsKeptAndNothingIsWritten) {
  const Files newer = launcherFiles("newer");
  const json newerManifest = manifestOf(newer, "newer");
  // Installs the "newer" release through its own bundle first, so the installed revision differs
  // from the fixture's bundle.
  qrn::bootstrap::selectLauncher(*client_, bundleOf(newer, newerManifest));
  const std::set<std::string> before = storeNames();

  // The installed release is compatible, so it wins; selectLauncher never compares revisions.
  EXPECT_EQ(qrn::bootstrap::selectLauncher(*client_, bundle_), releaseOf(newerManifest));
  EXPECT_EQ(bundle_.lookups, 0);
  EXPECT_EQ(storeNames(), before);
  EXPECT_EQ(client_->installedLauncher(), newerManifest);
}

TEST_F(SelectLauncherTest, AReleaseWithoutTheMultiGameCapabilityIsReplacedByTheBundle) {
  const Files older = launcherFiles("older");
  const json olderManifest = manifestOf(older, "older", false);
  qrn::bootstrap::selectLauncher(*client_, bundleOf(older, olderManifest));
  EXPECT_FALSE(qrn::bootstrap::compatible(olderManifest, releaseOf(olderManifest)));
  // The installed revision differs from the bundle's, so installLauncher runs directly rather than
  // repairRelease.
  EXPECT_EQ(qrn::bootstrap::selectLauncher(*client_, bundle_), releaseOf(manifest_));
  EXPECT_EQ(client_->installedLauncher(), manifest_);
}

TEST_F(SelectLauncherTest, ADamagedReleaseIsRepairedFromTheBundle) {
  const fs::path folder = qrn::bootstrap::selectLauncher(*client_, bundle_);
  const struct {
    std::string name;
    std::function<void()> damage;
  } cases[] = {
      {"an altered file", [&] { writeFile(folder / "serif.ttf", "serif altered"); }},
      {"a missing file", [&] { fs::remove(folder / "launcher.png"); }},
      {"a file replaced by a link", [&] {
         fs::remove(folder / "sans.ttf");
         // The link points to an object with the right content, yet matches rejects it because it
         // is a link.
         fs::create_symlink(state_ / "objects" / qrn::updates::sha256Text("sans"), folder / "sans.ttf");
       }},
      {"a linked folder on the way", [&] {
         fs::rename(folder / "licenses", state_ / "licenses elsewhere");
         // compatible checks each parent folder with isLink, so a linked "licenses" fails even
         // though the file it reaches is correct.
         fs::create_directory_symlink(state_ / "licenses elsewhere", folder / "licenses");
       }},
      {"an altered object in the store too", [&] {
         writeFile(folder / "serif.ttf", "serif altered");
         // The store object is spoilt as well, so cacheObject sees the hash mismatch and rewrites
         // it from the bundle before reinstalling.
         writeFile(state_ / "objects" / qrn::updates::sha256Text("serif bundled"), "serif altered");
       }},
  };
  // Cases run in turn on the same folder, each starting from the previous repair.
  for (const auto& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    damaged.damage();
    EXPECT_FALSE(qrn::bootstrap::compatible(manifest_, folder));
    // Same revision, damaged folder: repairRelease moves it aside, reinstalls into the same path
    // and removes the saved copy.
    EXPECT_EQ(qrn::bootstrap::selectLauncher(*client_, bundle_), folder);
    EXPECT_TRUE(qrn::bootstrap::compatible(manifest_, folder));
    EXPECT_FALSE(fs::is_symlink(folder / "licenses"));
    // Repaired without the network, the release keeps the bundle's signature, which verifies.
    const json kept = json::parse(readFile(state_ / "launcher" / "current.json.sig"));
    EXPECT_EQ(kept, json::parse(bundle_.blocks[1])["signature"]);
    EXPECT_TRUE(qrn::updates::signedBy(qrn::updates::builtInKeys(), readFile(state_ / "launcher" / "current.json"), kept));
    // A successful repair must leave no ".repair-" folder beside the release.
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".repair-"), std::string::npos) << entry.path();
    }
    // Removes the moved licenses folder, which the repair left behind, so the next case starts
    // without it.
    fs::remove_all(state_ / "licenses elsewhere");
  }
}

TEST_F(SelectLauncherTest, AnUnreadableStateDocumentIsRewrittenFromTheBundle) {
  const fs::path folder = qrn::bootstrap::selectLauncher(*client_, bundle_);
  const fs::path current = state_ / "launcher" / "current.json";
  // The JSON parser rejects each text, so installedOrNothing deletes current.json and, with
  // nothing counted as installed, installLauncher writes it again.
  for (const std::string text : {"{\"files\": [", "", "\xff\xfe", "{\"revision\": 7} trailing"}) {
    SCOPED_TRACE(text);
    writeFile(current, text);
    EXPECT_EQ(qrn::bootstrap::selectLauncher(*client_, bundle_), folder);
    EXPECT_EQ(json::parse(readFile(current)), manifest_);
    EXPECT_TRUE(qrn::bootstrap::compatible(manifest_, folder));
  }
}

TEST_F(SelectLauncherTest, AnObjectAlreadyInTheStoreIsNotRewritten) {
  // Seeding the object under the hash of "sans" lets cacheObject's matches check succeed, so it
  // returns without writing; the unchanged inode proves the file was never replaced.
  const fs::path object = state_ / "objects" / qrn::updates::sha256Text("sans");
  writeFile(object, "sans");
  struct stat before {};
  ASSERT_EQ(::stat(object.c_str(), &before), 0);
  qrn::bootstrap::selectLauncher(*client_, bundle_);
  struct stat after {};
  ASSERT_EQ(::stat(object.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SelectLauncherTest, ABrokenBundleInstallsNothing) {
  const struct {
    std::string name;
    std::function<void(FakeTable&)> breakIt;
    std::string message;
  } cases[] = {
      {"a truncated file", [](FakeTable& t) { t.blocks[1003].pop_back(); }, "Ressource intégrée tronquée."},
      {"an altered file", [](FakeTable& t) { t.blocks[1004][0] ^= 1; }, "Ressource intégrée endommagée."},
      {"a missing file", [](FakeTable& t) { t.blocks.erase(1002); }, "Ressource intégrée absente."},
      {"a missing index", [](FakeTable& t) { t.blocks.erase(1); }, "Ressource intégrée absente."},
      {"an index whose manifest is refused",
       [](FakeTable& t) {
         // Re-signed after the edit, so the signature passes and validateManifest is what refuses
         // the platform.
         json index = json::parse(t.blocks[1]);
         index["manifest"]["platform"] = "elsewhere";
         t.blocks[1] = indexOf(index["manifest"], index["resources"]);
       },
       "Version incompatible avec ce lanceur."},
      {"an unsigned index",
       [](FakeTable& t) {
         json index = json::parse(t.blocks[1]);
         // Without "signature", selectLauncher checks against an empty object.
         index.erase("signature");
         t.blocks[1] = index.dump();
       },
       qrn::updates::unsignedRelease},
      {"an index signed by a key the program does not trust",
       [](FakeTable& t) {
         json index = json::parse(t.blocks[1]);
         // A freshly generated key is not among the trusted keys.
         t.blocks[1] = indexOf(index["manifest"], index["resources"],
                               oravel::platform::generateSigningKey().privateKeyPem);
       },
       qrn::updates::unsignedRelease},
      {"a manifest changed after it was signed",
       [](FakeTable& t) {
         json index = json::parse(t.blocks[1]);
         // Not re-signed, so the canonical text no longer matches the signature.
         index["manifest"]["commit"] = std::string(40, 'b');
         t.blocks[1] = index.dump();
       },
       qrn::updates::unsignedRelease},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.name);
    // Each case starts from an empty tree and a new client, so nothing from an earlier case counts
    // as installed.
    fs::remove_all(state_);
    client_ = std::make_unique<qrn::updates::Client>(state_, "https://updates.invalid/quarrion-desktop", false,
                                                     qrn::updates::Game::quarrion, "https://updates.invalid/launcher");
    FakeTable bundle = bundle_;
    broken.breakIt(bundle);
    EXPECT_EQ(failureOf([&] { qrn::bootstrap::selectLauncher(*client_, bundle); }), broken.message);
    EXPECT_TRUE(client_->installedLauncher().empty());
    EXPECT_FALSE(fs::exists(state_ / "launcher" / "current.json"));
    EXPECT_FALSE(fs::exists(state_ / "launcher" / "current.json.sig"));
    // Failed writes must also remove their ".bundle.tmp" temporaries.
    for (const auto& name : storeNames()) EXPECT_EQ(name.find(".bundle.tmp"), std::string::npos);
  }
}

TEST_F(SelectLauncherTest, TheLauncherLockKeepsOutASecondLauncher) {
  {
    oravel::platform::ExclusiveFileLock running;
    // Holding the lock plays a running launcher: lockLauncher sees heldByAnother and throws before
    // any bundle lookup.
    ASSERT_EQ(running.tryLock(state_ / "launcher.lock"), oravel::platform::LockResult::locked);
    EXPECT_EQ(failureOf([&] { qrn::bootstrap::selectLauncher(*client_, bundle_); }), "Un autre lanceur est déjà ouvert.");
    EXPECT_EQ(bundle_.lookups, 0);
  }
  fs::remove(state_ / "launcher.lock");
  // A link at the lock path is refused before tryLock, so its target is never created.
  fs::create_symlink(state_ / "elsewhere.lock", state_ / "launcher.lock");
  EXPECT_EQ(failureOf([&] { qrn::bootstrap::selectLauncher(*client_, bundle_); }), "Lien symbolique refusé.");
  EXPECT_FALSE(fs::exists(state_ / "elsewhere.lock"));
  fs::remove(state_ / "launcher.lock");
  // With the link gone, the normal install goes ahead.
  EXPECT_EQ(qrn::bootstrap::selectLauncher(*client_, bundle_), releaseOf(manifest_));
}

TEST(Matches, ComparesKindSizeAndHash) {
  const oravel::testing::TempFolder temp{"oravel-matches"};
  const fs::path& folder = temp.path();
  writeFile(folder / "file", "content");
  fs::create_symlink(folder / "file", folder / "link");
  const json entry = {{"path", "file"}, {"size", 7}, {"sha256", qrn::updates::sha256Text("content")}};
  EXPECT_TRUE(qrn::bootstrap::matches(folder / "file", entry));
  // A link to a correct file, a missing path, a folder, a wrong size and a wrong hash each fail
  // matches.
  EXPECT_FALSE(qrn::bootstrap::matches(folder / "link", entry));
  EXPECT_FALSE(qrn::bootstrap::matches(folder / "missing", entry));
  EXPECT_FALSE(qrn::bootstrap::matches(folder, entry));
  EXPECT_FALSE(qrn::bootstrap::matches(folder / "file", json{{"size", 8}, {"sha256", entry["sha256"]}}));
  EXPECT_FALSE(qrn::bootstrap::matches(folder / "file", json{{"size", 7}, {"sha256", std::string(64, '0')}}));
  // An object without capabilities and a non-object both fail before "files" is read.
  EXPECT_FALSE(qrn::bootstrap::compatible(json::object(), folder));
  EXPECT_FALSE(qrn::bootstrap::compatible(json::array(), folder));
  // An empty folder is refused even for a valid multi-game manifest.
  EXPECT_FALSE(qrn::bootstrap::compatible(manifestOf({{"file", "content"}}, "x"), fs::path()));
}

TEST(BootstrapArguments, StateAndWaitingModesAreReadAndTheRestPassesUnchanged) {
  const struct {
    std::vector<std::string> given;
    std::optional<std::string> state;
    bool wait;
    std::vector<std::string> launcher;
  } cases[] = {
      {{}, std::nullopt, false, {"--state", "/root"}},
      {{"--game", "veyport"}, std::nullopt, false, {"--game", "veyport", "--state", "/root"}},
      {{"--launcher-version"}, std::nullopt, true, {"--launcher-version", "--state", "/root"}},
      {{"--frames", "3"}, std::nullopt, true, {"--frames", "3", "--state", "/root"}},
      {{"--state", "a", "--check", "--state", "b"}, "b", true, {"--state", "a", "--check", "--state", "/root"}},
      {{"--state", "--install"}, "--install", false, {"--state", "/root"}},
      {{"say \"hi\"", "back\\", ""}, std::nullopt, false, {"say \"hi\"", "back\\", "", "--state", "/root"}},
      {{"--CHECK"}, std::nullopt, false, {"--CHECK", "--state", "/root"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    const auto read = qrn::bootstrap::readArguments(c.given);
    EXPECT_EQ(read.stateFolder, c.state);
    EXPECT_EQ(read.waitForLauncher, c.wait);
    EXPECT_EQ(qrn::bootstrap::launcherArguments(read, "/root"), c.launcher);
  }
  // A trailing "--state" fails even after a waiting mode.
  EXPECT_EQ(failureOf([] { qrn::bootstrap::readArguments({"--check", "--state"}); }), "Valeur manquante : --state");
}

}  // namespace
