// A state tree or installation folder that someone else can change is refused before anything is
// read or written in it, and a pipe or any file that is not regular in place of a state document
// is refused at once, never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "engine/updates/manifest_test_support.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using oravel::testing::failureOf;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

constexpr uid_t otherUser = 65534;  // "nobody"

Client clientOf(const fs::path& state) {
  return Client(state, "https://updates.example.com/q", false, Game::quarrion, "https://updates.example.com/l");
}

std::string ownedByAnother(const fs::path& path) { return "Dossier d’un autre utilisateur refusé : " + path.string(); }
std::string writableByOthers(const fs::path& path) {
  return "Dossier modifiable par d’autres utilisateurs refusé : " + path.string();
}

TEST(SharedState, FoldersTheEngineMakesAreThePlayersOnly) {
  TempFolder folder;
  const Client client = clientOf(folder / "deep" / "state");
  for (const fs::path& made : {folder / "deep", folder / "deep" / "state", client.root / "objects", client.root / "releases"}) {
    struct stat status {};
    ASSERT_EQ(::lstat(made.c_str(), &status), 0) << made;
    EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
  }
}

TEST(SharedState, StateTreeOthersCanChangeIsRefusedBeforeAnyWrite) {
  TempFolder folder;
  const fs::path state = folder / "state";
  const struct {
    const char* name;
    fs::path refused;  // the folder named by the message
    std::function<void()> prepare;
    std::function<std::string()> message;
  } cases[] = {
      {"writable by everyone", state, [&] { fs::create_directory(state); fs::permissions(state, fs::perms(0777)); },
       [&] { return writableByOthers(state); }},
      {"writable by its group", state, [&] { fs::create_directory(state); fs::permissions(state, fs::perms(0770)); },
       [&] { return writableByOthers(state); }},
      {"in a folder others can write without the sticky bit", folder / "shared",
       [&] {
         fs::create_directories(folder / "shared" / "state");
         fs::permissions(folder / "shared", fs::perms(0777));
       },
       [&] { return writableByOthers(folder / "shared"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(state);
    fs::remove_all(folder / "shared");
    c.prepare();
    const fs::path root = c.refused == state ? state : folder / "shared" / "state";
    EXPECT_EQ(failureOf([&] { clientOf(root); }), c.message()) << c.name;
    EXPECT_FALSE(fs::exists(root / "objects")) << c.name;
  }

  // A shared folder with the sticky bit (as /tmp) lets no one rename another user's entries.
  fs::remove_all(folder / "shared");
  fs::create_directories(folder / "sticky");
  fs::permissions(folder / "sticky", fs::perms(01777));
  EXPECT_NO_THROW(clientOf(folder / "sticky" / "state"));
  // Read-only for others is how many players' folders are, and stays accepted.
  fs::create_directories(folder / "readable");
  fs::permissions(folder / "readable", fs::perms(0755));
  EXPECT_NO_THROW(clientOf(folder / "readable"));
}

TEST(SharedState, FoldersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempFolder folder;
  const fs::path state = folder / "state";
  fs::create_directories(state);
  ASSERT_EQ(::chown(state.c_str(), otherUser, otherUser), 0);
  EXPECT_EQ(failureOf([&] { clientOf(state); }), ownedByAnother(state));
  EXPECT_FALSE(fs::exists(state / "objects"));

  // The installation folder named by "installation.json", and a move target, likewise.
  Client client = clientOf(folder / "mine");
  const fs::path games = folder / "games";
  fs::create_directories(games / "releases");
  writeFile(games / "current.json", validManifest().dump());
  ASSERT_EQ(::chown(games.c_str(), otherUser, otherUser), 0);
  writeFile(client.root / "installation.json", json{{"directory", games.string()}}.dump());
  EXPECT_EQ(failureOf([&] { client.installed(); }), ownedByAnother(games));
  EXPECT_EQ(failureOf([&] { client.uninstallGame(); }), ownedByAnother(games));
  EXPECT_TRUE(fs::exists(games / "current.json"));

  fs::remove(client.root / "installation.json");
  const fs::path target = folder / "target";
  fs::create_directory(target);
  ASSERT_EQ(::chown(target.c_str(), otherUser, otherUser), 0);
  EXPECT_EQ(failureOf([&] { client.moveGame(target, {}, {}); }), ownedByAnother(target));
  EXPECT_FALSE(fs::exists(client.root / "installation.json"));
}

TEST(SharedState, InstallationFolderOthersCanWriteIsRefused) {
  TempFolder folder;
  Client client = clientOf(folder / "state");
  const fs::path games = folder / "games";
  fs::create_directories(games);
  fs::permissions(games, fs::perms(0777));
  writeFile(client.root / "installation.json", json{{"directory", games.string()}}.dump());
  EXPECT_EQ(failureOf([&] { client.installationRoot(); }), writableByOthers(games));
  EXPECT_EQ(failureOf([&] { client.pending(); }), writableByOthers(games));
  EXPECT_EQ(failureOf([&] { client.uninstallGame(); }), writableByOthers(games));
}

// Runs `call` on another thread and gives it a few seconds: a call that waits on a pipe never
// returns, and the test then fails instead of hanging (the pipe is opened to let it go).
std::string failureWithin(const std::function<void()>& call, const fs::path& pipe) {
  auto result = std::async(std::launch::async, [call] { return failureOf(call); });
  if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return result.get();
  const int unblock = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);  // lets a waiting open return
  const std::string late = "waited on the pipe: " + result.get();
  ::close(unblock);
  return late;
}

TEST(SharedState, PipesInPlaceOfStateDocumentsAreRefusedAtOnce) {
  TempFolder folder;
  Client client = clientOf(folder / "state");
  const fs::path root = client.root;
  const std::atomic<bool> never{false};
  const struct {
    fs::path pipe;
    std::function<void()> call;
  } cases[] = {
      {root / "current.json", [&] { client.installed(); }},
      {root / "download.json", [&] { client.pending(); }},
      {root / "installation.json", [&] { client.installationRoot(); }},
      {root / "launcher" / "current.json", [&] { client.installedLauncher(); }},
      // Refused before any request is made (the service named here does not exist).
      {root / "available.tmp", [&] { client.check(never); }},
      {root / "objects" / (std::string(64, 'a') + ".part"), [&] { client.install(validManifest(), {}, never); }},
  };
  fs::create_directories(root / "launcher");
  for (const auto& c : cases) {
    ASSERT_EQ(::mkfifo(c.pipe.c_str(), 0600), 0);
    EXPECT_EQ(failureWithin(c.call, c.pipe), "Fichier spécial refusé : " + c.pipe.string());
    fs::remove(c.pipe);
  }
}

}  // namespace
}  // namespace qrn::updates
