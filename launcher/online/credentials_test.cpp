/*
 * Exercises writeCredentials, readCredentials and CredentialsLock on a fresh temporary state
 * folder under a per-test user configuration. Each test writes or plants entries under
 * state/online, then checks the bytes on disk, the modes left on the folder and files, and the
 * failure text each refused case raises. failureOf compares messages as text, so the French
 * strings here must match the ones the code under test throws.
 */
#include "launcher/online/credentials.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "launcher/online/credentials_lock.h"
#include "launcher/online/test_user_config.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::online {
namespace {

namespace fs = std::filesystem;
using oravel::testing::failureOf;

const std::string unavailable = "Protection de l’identité de cet appareil indisponible.";
const std::string folderLinked = "Dossier d’identité symbolique refusé.";

std::string contentOf(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// lstat reports a planted link's own mode, and the 07777 mask keeps only permission and special
// bits, so a regular file's 0100600 compares as 0600.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class Credentials : public ::testing::Test {
 protected:
  testing::TestUserConfig config;
  oravel::testing::TempFolder state{"online-state"};
  // Two levels below the temporary folder, so the first write also has to create the online
  // folder.
  fs::path session = state / "online" / "session.json";
  nlohmann::json document = {{"token", "secret-access-token-123456"}, {"refreshToken", "rt-very-secret"},
                             {"expiresAt", 1800000000}, {"deviceSession", "ds1"}};
};

TEST_F(Credentials, StoredProtectedAndReadBackWhole) {
  writeCredentials(session, document);
  const std::string stored = contentOf(session);
  // Both secret values contain "secret", so finding it nowhere in the file shows neither is stored
  // in clear.
  EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
  const auto container = nlohmann::json::parse(stored);
  ASSERT_TRUE(container.is_object());
  EXPECT_EQ(container.size(), 1u);
  EXPECT_TRUE(container.at("protected").is_string());
  EXPECT_EQ(readCredentials(session), document);
}

TEST_F(Credentials, TheFolderAndItsFilesAreOpenToTheUserOnly) {
  // The folder starts at 0755, so the 0700 checked below shows an existing folder is tightened,
  // not only created tight.
  fs::create_directories(session.parent_path());
  ::chmod(session.parent_path().c_str(), 0755);
  writeCredentials(session, document);
  CredentialsLock lock(session);
  EXPECT_EQ(modeOf(session.parent_path()), 0700u);
  EXPECT_EQ(modeOf(session), 0600u);
  fs::path lockFile = session;
  lockFile += ".lock";
  EXPECT_EQ(modeOf(lockFile), 0600u);
  EXPECT_EQ(modeOf(config.path() / "Kestrelworks" / "Quarrion" / "credentials.key"), 0600u);
}

TEST_F(Credentials, MissingIsEmptyAndAPlainDocumentIsAcceptedUnchanged) {
  EXPECT_EQ(readCredentials(session), nlohmann::json::object());
  oravel::testing::writeFile(session, R"({"token":"plain-token-abcdefghijklmnop","expiresAt":5})");
  EXPECT_EQ(readCredentials(session), (nlohmann::json{{"token", "plain-token-abcdefghijklmnop"}, {"expiresAt", 5}}));
}

TEST_F(Credentials, DamagedDocumentsFailWithoutBeingReplaced) {
  oravel::testing::writeFile(session, "{\"protected\":");
  // Truncated JSON surfaces as the JSON library's parse_error, because parseStored turns only
  // bounded-parse refusals into the unavailable failure.
  EXPECT_THROW(readCredentials(session), nlohmann::json::parse_error);
  oravel::testing::writeFile(session, R"({"protected":12})");
  EXPECT_THROW(readCredentials(session), nlohmann::json::type_error);
  oravel::testing::writeFile(session, R"({"protected":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})");
  writeCredentials(state / "online" / "other.json", document);  // makes the master key
  // The Base64 is well formed but is no blob this user protected, so unprotecting it fails.
  EXPECT_EQ(failureOf([&] { readCredentials(session); }), unavailable);
  // None of the failures above rewrites the damaged file.
  EXPECT_EQ(contentOf(session), R"({"protected":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})");
}

TEST_F(Credentials, APipeALinkOrAnOversizedOrDeepDocumentIsRefusedAtOnce) {
  writeCredentials(session, document);
  const fs::path other = state / "online" / "other.json";
  oravel::testing::writeFile(other, R"({"token":"t"})");
  // Each row plants one refused entry at other: a FIFO, a link to the valid session file, a
  // document of 1,048,586 bytes (the 1,048,576-byte padding plus 10 wrapper characters), and 17
  // nested arrays.
  const struct {
    const char* name;
    std::function<void()> plant;
  } rows[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0); }},
      {"link", [&] { fs::create_symlink(session, other); }},
      {"oversized", [&] { oravel::testing::writeFile(other, R"({"pad":")" + std::string(1 << 20, 'x') + "\"}"); }},
      {"deep", [&] { oravel::testing::writeFile(other, std::string(17, '[') + std::string(17, ']')); }},
  };
  // Removed first because mkfifo and create_symlink both fail on an existing path.
  for (const auto& row : rows) {
    fs::remove(other);
    row.plant();
    EXPECT_EQ(failureOf([&] { readCredentials(other); }), unavailable) << row.name;  // never waits on the pipe
  }
  // 16 nested arrays parse, so with the 17 refused above the depth bound sits exactly between
  // them.
  oravel::testing::writeFile(other, std::string(16, '[') + std::string(16, ']'));
  EXPECT_TRUE(readCredentials(other).is_array());  // as deep as any outside document may be
}

TEST_F(Credentials, AStateTreeCopiedToAnotherUserCannotBeRead) {
  writeCredentials(session, document);
  const std::string before = contentOf(session);
  testing::TestUserConfig otherUser;  // another master key
  EXPECT_EQ(failureOf([&] { readCredentials(session); }), unavailable);
  EXPECT_EQ(contentOf(session), before);
  config.use();
  // Back under the first configuration the untouched file reads whole, so the refusal came from
  // the key in use, not from damage.
  EXPECT_EQ(readCredentials(session), document);
}

TEST_F(Credentials, AMasterKeyOthersCanReadOrALinkedOneIsRefused) {
  writeCredentials(session, document);
  const fs::path key = config.path() / "Kestrelworks" / "Quarrion" / "credentials.key";
  ::chmod(key.c_str(), 0644);
  // A master key readable by others is refused although its bytes are right.
  EXPECT_EQ(failureOf([&] { readCredentials(session); }), unavailable);
  ::chmod(key.c_str(), 0600);
  fs::rename(key, config.path() / "real.key");
  fs::create_symlink(config.path() / "real.key", key);
  EXPECT_EQ(failureOf([&] { readCredentials(session); }), unavailable);
  // Writing is refused too, so a linked key never protects new data.
  EXPECT_EQ(failureOf([&] { writeCredentials(session, document); }), unavailable);
}

TEST_F(Credentials, PlantedLinksAreRefusedAndTheirTargetsUntouched) {
  oravel::testing::TempFolder elsewhere("online-elsewhere");
  oravel::testing::writeFile(elsewhere / "session.json", "untouched");
  // A link in place of the "online" folder.
  fs::create_symlink(elsewhere.path(), state / "online");
  // Every entry point checks the folder before touching anything in it, so neither the target file
  // nor a lock file appears in the linked folder.
  EXPECT_EQ(failureOf([&] { writeCredentials(session, document); }), folderLinked);
  EXPECT_EQ(failureOf([&] { readCredentials(session); }), folderLinked);
  EXPECT_EQ(failureOf([&] { CredentialsLock lock(session); }), folderLinked);
  EXPECT_EQ(contentOf(elsewhere / "session.json"), "untouched");
  EXPECT_FALSE(fs::exists(elsewhere / "session.json.lock"));
  // A link in place of the file itself.
  fs::remove(state / "online");
  fs::create_directories(state / "online");
  fs::create_symlink(elsewhere / "session.json", session);
  // The folder is real now and only the file is a link: writeCredentials refuses it by its entry
  // status, readCredentials because readFile does not follow links.
  EXPECT_EQ(failureOf([&] { writeCredentials(session, document); }), unavailable);
  EXPECT_EQ(failureOf([&] { readCredentials(session); }), unavailable);
  EXPECT_EQ(contentOf(elsewhere / "session.json"), "untouched");
}

TEST_F(Credentials, ALockExcludesOtherThreadsUntilReleased) {
  std::atomic<bool> second{false};
  std::thread other;
  {
    CredentialsLock held(session);
    other = std::thread([&] {
      CredentialsLock waiting(session);
      second = true;
    });
    // After 200 ms the thread has had time to reach the lock, so second still false shows it is
    // waiting, not merely late.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(second.load());
  }
  other.join();
  EXPECT_TRUE(second.load());
  fs::path lockFile = session;
  lockFile += ".lock";
  // The lock file stays behind after release and holds no data.
  EXPECT_TRUE(fs::is_regular_file(lockFile));
  EXPECT_EQ(fs::file_size(lockFile), 0u);
}

}  // namespace
}  // namespace qrn::online
