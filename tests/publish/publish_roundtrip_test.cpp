// A sample game release published with quarrion_publish, served by the reference service and
// downloaded with curl, file by file, hashes to its manifest and runs.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/program.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace fs = std::filesystem;
using oravel::testing::readFile;
using oravel::testing::runProgram;
using oravel::testing::TempFolder;
using oravel::testing::TestService;

namespace {

// The sample releases' location comes from the build, through SAMPLE_RELEASES_DIR.
const fs::path sampleReleases = SAMPLE_RELEASES_DIR;

// Downloads `url` into `file` with curl and returns the HTTP status.
int download(const TestService& service, const std::string& url, const fs::path& file) {
  // The body goes to `file`. `--write-out` prints only the status code on stdout.
  std::vector<std::string> arguments = {"curl", "--silent", "--show-error", "--output", file.string(),
                                        "--write-out", "%{http_code}", url};
  // The CA option goes right after "curl", and only when the service has a CA file, as its TLS
  // transport does.
  if (!service.caFile().empty()) arguments.insert(arguments.begin() + 1, {"--cacert", service.caFile().string()});
  const oravel::testing::ProgramResult result = runProgram(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // stoi throws if curl printed nothing.
  return std::stoi(result.out);
}

// Fetches the current manifest and every object it names into `folder`, laid out by path.
nlohmann::json downloadRelease(const TestService& service, const std::string& base, const fs::path& folder) {
  fs::create_directories(folder);
  // The current manifest is fetched from current/linux-x64.json under the base.
  EXPECT_EQ(download(service, service.url(base) + "/current/linux-x64.json", folder / "manifest.json"), 200);
  const nlohmann::json manifest = nlohmann::json::parse(readFile(folder / "manifest.json"));
  for (const auto& entry : manifest.at("files")) {
    const fs::path file = folder / "files" / entry.at("path").get<std::string>();
    fs::create_directories(file.parent_path());
    // Each file is fetched by its sha256 under objects/ and saved at files/<path>.
    EXPECT_EQ(download(service, service.url(base) + "/objects/" + entry.at("sha256").get<std::string>(), file), 200);
    const std::string content = readFile(file);
    EXPECT_EQ(content.size(), entry.at("size").get<std::uint64_t>()) << entry;
    EXPECT_EQ(oravel::testing::sha256Hex(content), entry.at("sha256")) << entry;
    // A download keeps no file mode, so the executable bit is set again from the manifest's
    // "executable" flag.
    if (entry.value("executable", false)) fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
  }
  return manifest;
}

// Publishes a folder outside any git checkout, so the commit is given.
nlohmann::json publishWithCommit(const TestService& service, const fs::path& folder, const std::string& base) {
  // Signs the release with the test key and gives a fixed commit hash. The manifest is parsed from
  // the publisher's stdout.
  const oravel::testing::ProgramResult result =
      runProgram({oravel::testing::publishPath().string(), "--data", service.dataFolder().string(), "--base", base,
                  "--source", folder.string(), "--component", "game", "--commit",
                  "89abcdef0123456789abcdef0123456789abcdef", "--key",
                  oravel::testing::testSigningKeyPath().string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return nlohmann::json::parse(result.out);
}

}  // namespace

// Covers one TLS game with a capability and four files, and one plain-HTTP game with none and one
// file.
TEST(PublishRoundTrip, SampleGamesDownloadFileByFileAndRun) {
  struct Case {
    TestService::Transport transport;
    std::string game;
    std::string base;
    std::vector<std::string> capabilities;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {TestService::Transport::tls, "quarrion", "/quarrion-desktop", {"rendering-statistics-v1"}, 4},
      {TestService::Transport::plainHttp, "veyport", "/veyport-desktop", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    TestService service(c.transport);
    TempFolder temp;
    const nlohmann::json published = service.publish(sampleReleases / c.game, c.base, "game", c.capabilities);
    EXPECT_EQ(published.at("files").size(), c.files);
    EXPECT_EQ(published.at("capabilities"), c.capabilities);

    const nlohmann::json served = downloadRelease(service, c.base, temp / "download");
    EXPECT_EQ(served, published);
    const oravel::testing::ProgramResult run = runProgram({(temp / "download/files" / c.game).string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }
}

TEST(PublishRoundTrip, ANewPublicationIsServedAtOnceAndOldObjectsStay) {
  TestService service(TestService::Transport::plainHttp);
  TempFolder temp;
  fs::copy(sampleReleases / "quarrion", temp / "release", fs::copy_options::recursive);
  // The release is published from a copy, so it can be edited without touching the samples.
  const nlohmann::json first = publishWithCommit(service, temp / "release", "/quarrion-desktop");

  // Changing one document gives the second publication a new revision.
  oravel::testing::writeFiles(temp / "release", {{"data/scenes.json", "{\"scenes\": [{\"id\": \"reef\"}]}\n"}});
  const nlohmann::json second = publishWithCommit(service, temp / "release", "/quarrion-desktop");
  ASSERT_NE(second.at("revision"), first.at("revision"));

  // The current manifest is already the second one, with nothing waited for.
  EXPECT_EQ(downloadRelease(service, "/quarrion-desktop", temp / "second"), second);
  // An installation still downloading the first release can finish it.
  for (const auto& entry : first.at("files")) {
    // Every object of the first release is still served, and still matches its hash.
    EXPECT_EQ(download(service, service.url("/quarrion-desktop") + "/objects/" + entry.at("sha256").get<std::string>(),
                       temp / "object"),
              200);
    EXPECT_EQ(oravel::testing::sha256Hex(readFile(temp / "object")), entry.at("sha256"));
  }
}
