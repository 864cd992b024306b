// A repair (installing the release in force again) verifies the installed files in place and
// writes only what is damaged: nothing at all when every file is intact, only the damaged file
// otherwise, fetched from the service only when no local file holds its content.
#include <sys/stat.h>

#include <map>
#include <tuple>

#include "tests/install/release_fixture.h"

namespace oravel::testing {
namespace {
namespace fs = std::filesystem;

// Every entry below `folder` with what a write would change: inode, modification time, size.
using Stamp = std::tuple<std::uint64_t, std::int64_t, std::int64_t, std::uint64_t>;
std::map<std::string, Stamp> stampsOf(const fs::path& folder) {
  std::map<std::string, Stamp> stamps;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0) throw std::runtime_error("lstat " + entry.path().string());
    stamps[entry.path().lexically_relative(folder).string()] =
        Stamp{status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec, static_cast<std::uint64_t>(status.st_size)};
  }
  return stamps;
}

std::vector<std::string> requestedObjects(const TestService& service) {
  std::vector<std::string> paths;
  for (const auto& request : objectRequests(service, gameBase)) paths.push_back(request.at("path").get<std::string>());
  return paths;
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service.trustInThisProcess();
    manifest = publishRelease(service, scratch, files, gameBase);
    client = gameClient(service, state);
    client->install(manifest, {}, cancel);
    release = client->gameRoot();
  }

  TempFolder scratch{"oravel-repair"};
  TestService service{TestService::Transport::plainHttp};
  const fs::path state = scratch / "state";
  const FileContents files = gameFiles("one");
  nlohmann::json manifest;
  std::unique_ptr<qrn::updates::Client> client;
  fs::path release;
  std::atomic<bool> cancel{false};
};

TEST_F(RepairTest, AnIntactReleaseIsVerifiedAndNothingIsWritten) {
  const auto before = stampsOf(state);
  service.clearRequests();
  std::vector<qrn::updates::Progress> steps;
  client->install(manifest, [&](const qrn::updates::Progress step) { steps.push_back(step); }, cancel);

  EXPECT_EQ(stampsOf(state), before);
  EXPECT_TRUE(requestedObjects(service).empty());
  // Every file was read to verify it, and the progress said so.
  std::set<std::string> verified;
  for (const auto& step : steps) {
    if (step.text.starts_with("Vérification : ")) verified.insert(step.text.substr(15));
  }
  EXPECT_EQ(verified.size(), manifest.at("files").size());
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().done, steps.back().total);
}

// The launcher's repair checks first, then installs what the check found: the check's record goes
// with the repair, which leaves the state folder as it found it.
TEST_F(RepairTest, ACheckThenAnIntactRepairLeavesTheStateFolderAsItWas) {
  client->install(client->check(cancel), {}, cancel);  // as the launcher installs: the signature is kept
  ASSERT_TRUE(fs::exists(state / "current.json.sig"));
  const auto before = stampsOf(state);
  client->install(client->check(cancel), {}, cancel);
  EXPECT_EQ(stampsOf(state), before);
}

// One file damaged in each way a player meets: only that file is written again (and extra files
// go); its content comes from another intact file holding it, else from the service, which is
// then asked for that one object only, as the store is empty at rest.
TEST_F(RepairTest, OnlyTheDamagedFileIsWrittenAndOnlyItsObjectFetched) {
  const std::string gameplay = "data/gameplay.json";
  const std::string shared = "shared/second.bin";
  ASSERT_EQ(files.at("shared/first.bin"), files.at(shared));
  const struct {
    std::string name;
    std::function<void()> damage;
    std::string rewritten;  // the path written again, if any
    bool fetched;           // whether its object comes from the service
  } cases[] = {
      {"altered, same size",
       [&] {
         std::string altered = files.at(gameplay);
         altered[3] ^= 0x20;
         writeFile(release / gameplay, altered);
       },
       gameplay, true},
      {"truncated", [&] { writeFile(release / "big.bin", files.at("big.bin").substr(0, 1000)); }, "big.bin", true},
      {"missing", [&] { fs::remove(release / gameplay); }, gameplay, true},
      {"missing, its content held by another file", [&] { fs::remove(release / shared); }, shared, false},
      {"an extra file", [&] { writeFile(release / "data" / "notes.txt", "extra"); }, "", false},
      {"the temporary of a copy cut short", [&] { writeFile(release / "big.bin.~copy", "half"); }, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = stampsOf(release);
    c.damage();
    service.clearRequests();
    client->install(manifest, {}, cancel);

    expectReleaseIntact(release, manifest);
    EXPECT_EQ(client->installed(), manifest);
    const std::string object = entryOf(manifest, c.rewritten.empty() ? gameplay : c.rewritten).at("sha256");
    EXPECT_EQ(requestedObjects(service),
              c.fetched ? std::vector<std::string>{std::string(gameBase) + "/objects/" + object} : std::vector<std::string>{});
    auto after = stampsOf(release);
    if (!c.rewritten.empty()) {
      EXPECT_NE(after.at(c.rewritten), before.count(c.rewritten) ? before.at(c.rewritten) : Stamp{});
      before.erase(c.rewritten);
      after.erase(c.rewritten);
    }
    // The folder holding the rewritten file changes its own time; every other file is untouched.
    for (auto* stamps : {&before, &after}) {
      for (auto it = stamps->begin(); it != stamps->end();) it = fs::is_directory(release / it->first) ? stamps->erase(it) : ++it;
    }
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(state / "download.json"));
    for (const auto& entry : manifest.at("files")) {
      EXPECT_FALSE(fs::exists(state / "objects" / entry.at("sha256").get<std::string>())) << "one copy at rest";
    }
  }
}

// A folder of the release replaced by a link to a copy elsewhere is never read as intact through
// the link: the repair refuses it, as an installation does, and leaves the release in force.
TEST_F(RepairTest, AFileReachedThroughALinkedFolderIsNeverTakenAsIntact) {
  fs::rename(release / "data", scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", release / "data");
  const auto before = stampsOf(release);
  try {
    client->install(manifest, {}, cancel);
    ADD_FAILURE() << "the linked folder was taken as intact";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Lien symbolique refusé", 0), 0u) << error.what();
  }
  EXPECT_EQ(client->installed(), manifest);
  EXPECT_EQ(stampsOf(release), before);
  EXPECT_EQ(stampsOf(scratch / "elsewhere").size(), 3u) << "nothing written through the link";
}

// An update takes the files it keeps from the release in force, each checked against its hash
// while it is copied: one that fails (damaged in place, same size) is fetched instead.
TEST_F(RepairTest, AnUpdateTakesKeptFilesFromTheReleaseInForceUnlessTheyFailTheirHash) {
  FileContents next = gameFiles("two");
  next["big.bin"] = files.at("big.bin");
  next["data/scenes.json"] = files.at("data/scenes.json");
  const nlohmann::json update = publishRelease(service, scratch, next, gameBase);
  std::string altered = files.at("big.bin");
  altered[777] ^= 0x01;
  writeFile(release / "big.bin", altered);
  service.clearRequests();

  client->install(update, {}, cancel);
  expectReleaseIntact(client->gameRoot(), update);
  std::set<std::string> asked;
  for (const auto& path : requestedObjects(service)) asked.insert(path);
  std::set<std::string> expected;
  for (const auto& [path, content] : next) {
    if (path != "data/scenes.json") expected.insert(std::string(gameBase) + "/objects/" + entryOf(update, path).at("sha256").get<std::string>());
  }
  EXPECT_EQ(asked, expected) << "everything but the intact kept file is fetched";
  EXPECT_EQ(requestedObjects(service).size(), expected.size());
}

}  // namespace
}  // namespace oravel::testing
