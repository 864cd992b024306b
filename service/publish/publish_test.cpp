#include "service/publish/publish.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/release_signature.h"
#include "service/publish/release_listing.h"
#include "service/publish/release_signing.h"
#include "service/publish/release_store.h"
#include "service/publish/source_commit.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using oravel::publish::PublishRequest;
using oravel::publish::ReleaseFile;
using oravel::testing::FileContents;
using oravel::testing::TempFolder;

namespace {

const std::string commit = "0123456789abcdef0123456789abcdef01234567";

const FileContents quarrionRelease = {
    {"quarrion", "#!/bin/sh\nexit 0\n"},
    {"data/combat.json", "{\"damage\": 3}\n"},
    {"data/gameplay.json", "{\"lives\": 3}\n"},
    {"data/scenes.json", "[\"harbour\"]\n"},
    {"readme.txt", "hello\n"},
};

PublishRequest gameRequest(const TempFolder& temp) {
  PublishRequest request;
  request.data = temp / "data";
  request.base = "/quarrion-desktop";
  request.source = temp / "source";
  request.commit = commit;
  request.key = fs::path(ORAVEL_SOURCE_DIR) / "service/keys/test-signing-key.pem";
  return request;
}

// Every file below a folder with its content: what a refused publication must leave unchanged.
FileContents snapshot(const fs::path& folder) {
  FileContents files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = oravel::testing::readFile(entry.path());
  }
  return files;
}

}  // namespace

TEST(ReleaseRevision, DependsOnEveryFieldOfEveryEntryButNotOnOrder) {
  const ReleaseFile a{"a.txt", 1, std::string(64, 'a'), false, {}};
  const ReleaseFile b{"data/b.json", 2, std::string(64, 'b'), true, {}};
  EXPECT_EQ(oravel::publish::canonicalListing({b, a}),
            "a.txt\t1\t" + std::string(64, 'a') + "\tfalse\ndata/b.json\t2\t" + std::string(64, 'b') + "\ttrue\n");
  EXPECT_EQ(oravel::publish::releaseRevision({a, b}), oravel::publish::releaseRevision({b, a}));
  EXPECT_EQ(oravel::publish::releaseRevision({a, b}), oravel::testing::sha256Hex(oravel::publish::canonicalListing({a, b})));

  const std::vector<std::function<void(ReleaseFile&)>> changes = {
      [](ReleaseFile& f) { f.path = "A.txt"; },
      [](ReleaseFile& f) { f.size = 10; },
      [](ReleaseFile& f) { f.sha256 = std::string(64, 'c'); },
      [](ReleaseFile& f) { f.executable = true; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    ReleaseFile changed = a;
    changes[i](changed);
    EXPECT_NE(oravel::publish::releaseRevision({changed, b}), oravel::publish::releaseRevision({a, b})) << "change " << i;
  }
}

TEST(ReleaseListing, ListsRegularFilesWithTheirExecuteBit) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source", {{"run", "x"}, {"plain", "yy"}, {"sub/dir/tool", "zzz"}, {"group", ""}},
                              {"run"});
  fs::create_directories(temp / "source" / "empty-folder");
  fs::permissions(temp / "source" / "sub/dir/tool", fs::perms::owner_read | fs::perms::others_exec);
  fs::permissions(temp / "source" / "group", fs::perms::owner_read | fs::perms::group_exec);

  const std::vector<ReleaseFile> files = oravel::publish::listRelease(temp / "source");
  ASSERT_EQ(files.size(), 4u);
  const std::vector<std::tuple<std::string, std::uint64_t, bool>> expected = {
      {"group", 0, true}, {"plain", 2, false}, {"run", 1, true}, {"sub/dir/tool", 3, true}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path, std::get<0>(expected[i]));
    EXPECT_EQ(files[i].size, std::get<1>(expected[i]));
    EXPECT_EQ(files[i].executable, std::get<2>(expected[i])) << files[i].path;
  }
  EXPECT_EQ(files[1].sha256, oravel::testing::sha256Hex("yy"));
}

TEST(Publish, RefusesLinksAndSpecialFilesAndWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"link to a file", [](const fs::path& s) { fs::create_symlink("/etc/hostname", s / "data/extra.json"); },
       "Lien symbolique refusé dans la version : data/extra.json"},
      {"link to a folder", [](const fs::path& s) { fs::create_directory_symlink("/etc", s / "etc"); },
       "Lien symbolique refusé dans la version : etc"},
      {"dangling link", [](const fs::path& s) { fs::create_symlink(s / "missing", s / "gone"); },
       "Lien symbolique refusé dans la version : gone"},
      {"named pipe", [](const fs::path& s) { ASSERT_EQ(mkfifo((s / "data/pipe").c_str(), 0644), 0); },
       "Fichier spécial refusé dans la version : data/pipe"},
      {"socket",
       [](const fs::path& s) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = (s / "sock").string();
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       "Fichier spécial refusé dans la version : sock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp("pub");  // short path: a socket address is at most 107 bytes
    oravel::testing::writeFiles(temp / "source", quarrionRelease, {"quarrion"});
    c.make(temp / "source");
    try {
      oravel::publish::publishRelease(gameRequest(temp));
      ADD_FAILURE() << "publication accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_FALSE(fs::exists(temp / "data"));
  }
}

TEST(Publish, ManifestRefusedByTheEngineLeavesTheDataFolderUntouched) {
  struct Case {
    const char* name;
    FileContents files;
    qrn::updates::Component component;
    std::string base;
    const char* message;
  };
  FileContents withoutScenes = quarrionRelease;
  withoutScenes.erase("data/scenes.json");
  FileContents badName = quarrionRelease;
  badName["data/notes:1.txt"] = "x";
  const std::vector<Case> cases = {
      {"required game file missing", withoutScenes, qrn::updates::Component::game, "/quarrion-desktop",
       "Version incomplète : data/scenes.json"},
      {"veyport needs its own program", quarrionRelease, qrn::updates::Component::game, "/veyport-desktop",
       "Version incomplète : veyport"},
      {"launcher release without the launcher", quarrionRelease, qrn::updates::Component::launcher, "/launcher",
       "Version incomplète : quarrion_launcher"},
      {"path the engine refuses", badName, qrn::updates::Component::game, "/quarrion-desktop",
       "Fichier de version invalide : data/notes:1.txt"},
      {"empty folder", {}, qrn::updates::Component::game, "/quarrion-desktop", "Liste de fichiers invalide."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    fs::create_directories(temp / "source");
    oravel::testing::writeFiles(temp / "source", c.files);
    // An earlier release stays exactly as it was.
    oravel::testing::writeFiles(temp / "data", {{c.base.substr(1) + "/current/linux-x64.json", "{\"old\": true}\n"}});
    const FileContents before = snapshot(temp / "data");

    PublishRequest request = gameRequest(temp);
    request.base = c.base;
    request.component = c.component;
    request.game = c.base == "/veyport-desktop" ? qrn::updates::Game::veyport : qrn::updates::Game::quarrion;
    try {
      oravel::publish::publishRelease(request);
      ADD_FAILURE() << "publication accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(snapshot(temp / "data"), before);
    EXPECT_FALSE(fs::exists(temp / "data" / c.base.substr(1) / "objects"));
  }
}

TEST(Publish, StoresObjectsHistoryAndCurrentRelease) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source", quarrionRelease, {"quarrion"});
  PublishRequest request = gameRequest(temp);
  request.capabilities = {"rendering-statistics-v1"};
  const nlohmann::json manifest = oravel::publish::publishRelease(request);

  EXPECT_EQ(manifest["format"], 1);
  EXPECT_EQ(manifest["platform"], "linux-x64");
  EXPECT_EQ(manifest["commit"], commit);
  EXPECT_EQ(manifest["component"], "game");
  EXPECT_EQ(manifest["capabilities"], nlohmann::json::array({"rendering-statistics-v1"}));
  EXPECT_TRUE(std::regex_match(manifest["published"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)")));
  ASSERT_EQ(manifest["files"].size(), quarrionRelease.size());
  for (const auto& entry : manifest["files"]) {
    const std::string path = entry["path"];
    const std::string& content = quarrionRelease.at(path);
    EXPECT_EQ(entry["size"], content.size());
    EXPECT_EQ(entry["sha256"], oravel::testing::sha256Hex(content));
    EXPECT_EQ(entry["executable"], path == "quarrion");
    EXPECT_EQ(oravel::testing::readFile(temp / "data/quarrion-desktop/objects" / entry["sha256"].get<std::string>()),
              content);
  }
  EXPECT_NO_THROW(qrn::updates::validateManifest(manifest, qrn::updates::Component::game, qrn::updates::Game::quarrion));

  const fs::path base = temp / "data/quarrion-desktop";
  const nlohmann::json current = nlohmann::json::parse(oravel::testing::readFile(base / "current/linux-x64.json"));
  const nlohmann::json history = nlohmann::json::parse(
      oravel::testing::readFile(base / "releases" / (manifest["revision"].get<std::string>() + ".json")));
  EXPECT_EQ(current, manifest);
  EXPECT_EQ(history, manifest);
  for (const auto& entry : fs::directory_iterator(base / "objects"))
    EXPECT_EQ(entry.path().filename().string().size(), 64u) << "leftover " << entry.path();
}

TEST(Publish, RepublishingKeepsGoodObjectsRepairsDamagedOnesAndKeepsHistory) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source", quarrionRelease, {"quarrion"});
  const nlohmann::json first = oravel::publish::publishRelease(gameRequest(temp));
  const fs::path objects = temp / "data/quarrion-desktop/objects";
  const fs::path combat = objects / oravel::testing::sha256Hex(quarrionRelease.at("data/combat.json"));
  const fs::path scenes = objects / oravel::testing::sha256Hex(quarrionRelease.at("data/scenes.json"));
  const auto untouched = fs::last_write_time(combat);
  oravel::testing::writeFiles(objects, {{scenes.filename().string(), "damaged"}});

  oravel::testing::writeFiles(temp / "source", {{"readme.txt", "hello again\n"}});
  const nlohmann::json second = oravel::publish::publishRelease(gameRequest(temp));

  EXPECT_NE(second["revision"], first["revision"]);
  EXPECT_EQ(fs::last_write_time(combat), untouched);
  EXPECT_EQ(oravel::testing::readFile(scenes), quarrionRelease.at("data/scenes.json"));
  const fs::path releases = temp / "data/quarrion-desktop/releases";
  EXPECT_TRUE(fs::exists(releases / (first["revision"].get<std::string>() + ".json")));
  EXPECT_TRUE(fs::exists(releases / (second["revision"].get<std::string>() + ".json")));
  EXPECT_EQ(nlohmann::json::parse(oravel::testing::readFile(temp / "data/quarrion-desktop/current/linux-x64.json")),
            second);
}

TEST(Publish, LauncherReleaseBecomesTheCurrentLauncherManifest) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source",
                              {{"quarrion_launcher", "ELF"}, {"sans.ttf", "s"}, {"serif.ttf", "t"}, {"launcher.png", "p"}},
                              {"quarrion_launcher"});
  PublishRequest request = gameRequest(temp);
  request.base = "/launcher";
  request.component = qrn::updates::Component::launcher;
  request.capabilities = {"account-launch-v1", "multi-game-v1"};
  const nlohmann::json manifest = oravel::publish::publishRelease(request);
  EXPECT_EQ(manifest["component"], "launcher");
  EXPECT_EQ(nlohmann::json::parse(oravel::testing::readFile(temp / "data/launcher/current/launcher-linux-x64.json")),
            manifest);
  EXPECT_FALSE(fs::exists(temp / "data/launcher/current/linux-x64.json"));
}

TEST(Publish, CommitComesFromTheOptionOrTheSourceRepository) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source", quarrionRelease, {"quarrion"});
  PublishRequest request = gameRequest(temp);
  request.commit.clear();
  try {
    oravel::publish::publishRelease(request);
    ADD_FAILURE() << "publication without a commit accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("--commit"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(fs::exists(temp / "data"));

  // A folder outside any repository has no commit; this source tree, a git checkout, has its HEAD.
  EXPECT_EQ(oravel::publish::repositoryCommit(temp.path()), "");
  const std::string head = oravel::publish::repositoryCommit(ORAVEL_SOURCE_DIR);
  if (fs::exists(fs::path(ORAVEL_SOURCE_DIR) / ".git")) {
    EXPECT_TRUE(oravel::publish::isCommit(head)) << head;
  }
}

TEST(PublishArguments, ParsesOptionsAndRefusesBadOnes) {
  const auto parse = [](std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--data", "/d", "--base", "/veyport-desktop", "--source", "/s"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return oravel::publish::parseArguments(arguments);
  };
  const PublishRequest request =
      parse({"--component", "game", "--capability", "a", "--capability", "b", "--capability", "a", "--commit", commit});
  EXPECT_EQ(request.game, qrn::updates::Game::veyport);
  EXPECT_EQ(request.capabilities, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(request.commit, commit);
  EXPECT_EQ(parse({"--component", "game", "--game", "quarrion"}).game, qrn::updates::Game::quarrion);

  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{}, "Option manquante : --component"},
      {{"--component", "tool"}, "Composant inconnu : tool"},
      {{"--component", "game", "--commit", "ABCDEF0123456789ABCDEF0123456789ABCDEF01"},
       "Commit invalide (40 chiffres hexadécimaux minuscules) : ABCDEF0123456789ABCDEF0123456789ABCDEF01"},
      {{"--component", "game", "--game", "other"}, "Jeu inconnu : other"},
      {{"--component", "game", "--verbose", "1"}, "Option inconnue : --verbose"},
      {{"--component"}, "Valeur manquante : --component"},
  };
  for (const auto& [extra, message] : refused) {
    try {
      parse(extra);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST(PublishBase, StaysInsideTheDataFolder) {
  EXPECT_EQ(oravel::publish::baseFolder("/d", "/quarrion-desktop"), fs::path("/d/quarrion-desktop"));
  EXPECT_EQ(oravel::publish::baseFolder("/d", "/studio/veyport_1.x"), fs::path("/d/studio/veyport_1.x"));
  for (const char* base : {"", "/", "quarrion", "/../etc", "/a/../../b", "/a/./b", "/a//b", "/a/", "/a b", "/a\\b"}) {
    EXPECT_THROW(oravel::publish::baseFolder("/d", base), std::runtime_error) << base;
  }
}

TEST(PublishSigning, CurrentManifestAndHistoryAreSignedWithTheKeyAndSequenced) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source", quarrionRelease, {"quarrion"});
  const nlohmann::json first = oravel::publish::publishRelease(gameRequest(temp));
  oravel::testing::writeFiles(temp / "source", {{"readme.txt", "hello again\n"}});
  const nlohmann::json second = oravel::publish::publishRelease(gameRequest(temp));
  EXPECT_EQ(first["sequence"], 1);
  EXPECT_EQ(second["sequence"], 2);

  // The signature beside each manifest signs its exact bytes with the test key, which the
  // default build trusts.
  const fs::path base = temp / "data/quarrion-desktop";
  const qrn::updates::KeyRing trusted = qrn::updates::builtInKeys();
  for (const fs::path& file : {base / "current/linux-x64.json",
                               base / "releases" / (first["revision"].get<std::string>() + ".json"),
                               base / "releases" / (second["revision"].get<std::string>() + ".json")}) {
    const std::string bytes = oravel::testing::readFile(file);
    const nlohmann::json signature = qrn::updates::parseSignature(oravel::testing::readFile(file.string() + ".sig"));
    EXPECT_TRUE(qrn::updates::signedBy(trusted, bytes, signature)) << file;
    EXPECT_FALSE(qrn::updates::signedBy(trusted, bytes + " ", signature)) << file;
  }

  // Publishing the first folder again (a rollback) comes after everything published.
  oravel::testing::writeFiles(temp / "source", {{"readme.txt", "hello\n"}});
  const nlohmann::json again = oravel::publish::publishRelease(gameRequest(temp));
  EXPECT_EQ(again["revision"], first["revision"]);
  EXPECT_EQ(again["sequence"], 3);
}

TEST(PublishSigning, WithoutAUsableKeyNothingIsWritten) {
  TempFolder temp;
  oravel::testing::writeFiles(temp / "source", quarrionRelease, {"quarrion"});
  oravel::testing::writeFiles(temp / "keys", {{"not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}});
  const struct {
    fs::path key;
    std::string message;
  } cases[] = {
      {"", "Option manquante : --key"},
      {temp / "keys/missing.pem", "Fichier de clé de signature illisible : " + (temp / "keys/missing.pem").string()},
      {temp / "keys/not-a-key.pem",
       "Fichier de clé de signature invalide (ECDSA P-256 attendu) : " + (temp / "keys/not-a-key.pem").string()},
      {temp / "keys", "Fichier de clé de signature illisible : " + (temp / "keys").string()},
  };
  for (const auto& c : cases) {
    PublishRequest request = gameRequest(temp);
    request.key = c.key;
    try {
      oravel::publish::publishRelease(request);
      ADD_FAILURE() << "published without a key: " << c.key;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_FALSE(fs::exists(temp / "data"));
  }
}

TEST(PublishSigning, ANewKeyFileIsPrivateAndNeverOverwritten) {
  TempFolder temp;
  const fs::path file = temp / "studio.pem";
  const nlohmann::json publicSide = oravel::publish::createSigningKey(file);
  struct stat status {};
  ASSERT_EQ(::lstat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string key = oravel::publish::readSigningKey(file);
  EXPECT_EQ(publicSide, oravel::publish::publicSide(key));
  EXPECT_EQ(publicSide.dump().find("PRIVATE"), std::string::npos);

  EXPECT_THROW(oravel::publish::createSigningKey(file), std::runtime_error);
  EXPECT_EQ(oravel::publish::readSigningKey(file), key);
  fs::create_symlink(temp / "elsewhere.pem", temp / "link.pem");
  EXPECT_THROW(oravel::publish::createSigningKey(temp / "link.pem"), std::runtime_error);
  EXPECT_FALSE(fs::exists(temp / "elsewhere.pem"));
}

TEST(PublishSigning, TheKeyListIsPublishedSignedAndCheckedFirst) {
  TempFolder temp;
  const std::string key = oravel::publish::readSigningKey(fs::path(ORAVEL_SOURCE_DIR) / "service/keys/test-signing-key.pem");
  const nlohmann::json next = oravel::publish::createSigningKey(temp / "next.pem");
  const fs::path base = temp / "data/launcher";
  const nlohmann::json list{{"keys", {{{"publicKey", next["publicKey"]}}}}, {"retired", {next["keyId"]}}};
  oravel::publish::publishKeyList(base, list, key);
  const std::string bytes = oravel::testing::readFile(base / "current/keys.json");
  EXPECT_EQ(nlohmann::json::parse(bytes), list);
  EXPECT_TRUE(qrn::updates::signedBy(qrn::updates::builtInKeys(), bytes,
                                     qrn::updates::parseSignature(oravel::testing::readFile(base / "current/keys.json.sig"))));

  for (const nlohmann::json& bad : {nlohmann::json{{"keys", {{{"publicKey", "AAAA"}}}}},
                                    nlohmann::json{{"retired", {"not an id"}}}, nlohmann::json::array()}) {
    EXPECT_THROW(oravel::publish::publishKeyList(temp / "data/other", bad, key), std::runtime_error) << bad;
  }
  EXPECT_FALSE(fs::exists(temp / "data/other"));
}
