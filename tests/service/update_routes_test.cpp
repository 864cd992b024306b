// Manifests and objects as an independent client (curl) sees them, over TLS and plain http.
#include <gtest/gtest.h>

#include "tests/service/curl_client.h"
#include "tests/service/service_test_data.h"

namespace oravel::testing {
namespace {

using Transport = TestService::Transport;

// Each test runs once per transport: the fixture takes the transport from the test parameter and
// gets its own service built with it.
class UpdateRoutes : public ::testing::TestWithParam<Transport> {
 protected:
  TestService service{GetParam()};
};

// Gives the parameterised test names their suffix: gtest only accepts letters, digits and
// underscores there, so the names are spelled "tls" and "plainHttp".
std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::tls ? "tls" : "plainHttp";
}

// Each TEST_P runs twice, for example as Transports/UpdateRoutes.AnswersObjectRangesExactly/tls
// and .../plainHttp.
INSTANTIATE_TEST_SUITE_P(Transports, UpdateRoutes, ::testing::Values(Transport::tls, Transport::plainHttp),
                         transportName);

TEST_P(UpdateRoutes, ServesCurrentManifestsFreshAndAnswers404WithoutRelease) {
  // The scheme of the origin shows that the service really runs the transport it was asked for,
  // and that it listens on loopback.
  EXPECT_EQ(service.origin().starts_with(GetParam() == Transport::tls ? "https://127.0.0.1:" : "http://127.0.0.1:"),
            true)
      << service.origin();
  putCurrent(service, "/quarrion-desktop", "linux-x64.json", R"({"revision":"first"})");
  putCurrent(service, "/launcher", "launcher-linux-x64.json", R"({"component":"launcher"})");

  const auto game = curl(service, "/quarrion-desktop/current/linux-x64.json");
  EXPECT_EQ(game.status, 200);
  EXPECT_EQ(game.body, R"({"revision":"first"})");
  EXPECT_EQ(game.header("content-type"), "application/json");
  EXPECT_EQ(curl(service, "/launcher/current/launcher-linux-x64.json").body, R"({"component":"launcher"})");

  // The publisher makes a new release current by a rename: the next request sees it.
  putCurrent(service, "/quarrion-desktop", "linux-x64.json", R"({"revision":"second"})");
  EXPECT_EQ(curl(service, "/quarrion-desktop/current/linux-x64.json").body, R"({"revision":"second"})");

  // Each of these must be 404: an unknown product, the game's platform name asked under the
  // launcher's base (which only has launcher-linux-x64.json), a platform never published under a
  // known base, and an unknown base.
  for (const char* absent : {"/veyport-desktop/current/linux-x64.json", "/launcher/current/linux-x64.json",
                             "/quarrion-desktop/current/windows-x64.json", "/elsewhere/current/linux-x64.json"}) {
    EXPECT_EQ(curl(service, absent).status, 404) << absent;
  }
}

TEST_P(UpdateRoutes, ServesSignaturesAndTheKeyListBesideTheManifests) {
  const struct {
    const char* base;
    const char* name;
    const char* body;
  } served[] = {
      {"/quarrion-desktop", "linux-x64.json.sig", R"({"keyId":"game"})"},
      {"/launcher", "launcher-linux-x64.json.sig", R"({"keyId":"launcher"})"},
      {"/launcher", "keys.json", R"({"keys":[]})"},
      {"/launcher", "keys.json.sig", R"({"keyId":"list"})"},
  };
  // Every file is put before any is fetched, so each fetch also shows that putting the later files
  // left the earlier ones in place.
  for (const auto& file : served) putCurrent(service, file.base, file.name, file.body);
  for (const auto& file : served) {
    const auto answer = curl(service, std::string(file.base) + "/current/" + file.name);
    EXPECT_EQ(answer.status, 200) << file.name;
    EXPECT_EQ(answer.body, file.body) << file.name;
    // Current files must carry no-cache, so a client asks again and sees the next release at once.
    EXPECT_EQ(answer.header("cache-control"), "no-cache") << file.name;
  }
  // Each of these must be 404: keys.json under the game's base (only the launcher's base has it),
  // a signature under an unknown base, a doubled .sig suffix, and a signature that was never put.
  for (const char* absent : {"/quarrion-desktop/current/keys.json", "/veyport-desktop/current/linux-x64.json.sig",
                             "/launcher/current/keys.json.sig.sig", "/launcher/current/other.json.sig"}) {
    EXPECT_EQ(curl(service, absent).status, 404) << absent;
  }
}

TEST_P(UpdateRoutes, AnswersObjectRangesExactly) {
  // Three blocks of the service's 64 KiB reads and a bit, so that ranges start inside and at block edges.
  std::string content;
  // 200000 bytes is three 65536-byte blocks (196608) plus 3392. Stepping by 7919 mod 26 varies the
  // letters, so a body read from a shifted offset does not compare equal.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + (i * 7919) % 26);
  const std::string name = putObject(service, "/veyport-desktop", content);
  // The total size, "200000", ends every expected Content-Range.
  const std::string size = std::to_string(content.size());

  struct Case {
    std::string range;  // empty: no Range header
    int status;
    std::string contentRange;
    std::size_t first = 0;  // the body is content.substr(first, length) for 200 and 206
    // The default npos makes substr take the rest of the content.
    std::size_t length = std::string::npos;
  };
  const Case cases[] = {
      {"", 200, "", 0},
      {"bytes=0-", 206, "bytes 0-199999/" + size, 0},
      {"bytes=65535-", 206, "bytes 65535-199999/" + size, 65535},
      {"bytes=65536-", 206, "bytes 65536-199999/" + size, 65536},
      {"bytes=199999-", 206, "bytes 199999-199999/" + size, 199999},
      {"bytes=100-199", 206, "bytes 100-199/" + size, 100, 100},
      {"bytes=200000-", 416, "bytes */" + size},
      {"bytes=99999999999-", 416, "bytes */" + size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::string> options;
    if (!c.range.empty()) options = {"--header", "Range: " + c.range};
    const auto answer = curl(service, "/veyport-desktop/objects/" + name, options);
    // Without --fail, curl exits 0 for any HTTP status, so this checks only that the transfer
    // itself completed, 416 included.
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("content-range"), c.contentRange);
    // The body of a 416 is not compared.
    if (c.status != 416) {
      EXPECT_EQ(answer.body, content.substr(c.first, c.length));
      EXPECT_EQ(answer.header("content-type"), "application/octet-stream");
    }
  }
}

TEST_P(UpdateRoutes, ServesEmptyObjectsAndRefusesNamesThatAreNotSha256) {
  const std::string empty = putObject(service, "/quarrion-desktop", "");
  const auto whole = curl(service, "/quarrion-desktop/objects/" + empty);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "");
  const auto past = curl(service, "/quarrion-desktop/objects/" + empty, {"--header", "Range: bytes=0-"});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header("content-range"), "bytes */0");

  const std::string name = putObject(service, "/quarrion-desktop", "payload");
  // A current file holding "{}" is the target the traversal paths below aim at; the check beside
  // the 404s shows it never leaks.
  putCurrent(service, "/quarrion-desktop", "linux-x64.json", "{}");
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // These are refused in turn: the right hash in uppercase, a 63-character name, a well-formed
  // hash that was never stored, an encoded ../current/linux-x64.json, and an encoded "..".
  for (const std::string& path : std::vector<std::string>{"/quarrion-desktop/objects/" + upper,
                                 "/quarrion-desktop/objects/" + name.substr(1),
                                 "/quarrion-desktop/objects/" + std::string(64, '0'),
                                 "/quarrion-desktop/objects/..%2Fcurrent%2Flinux-x64.json",
                                 "/quarrion-desktop/objects/%2E%2E"}) {
    // --path-as-is keeps curl from resolving dot segments itself, so the service receives the
    // paths as written.
    const auto answer = curl(service, path, {"--path-as-is"});
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_NE(answer.body, "{}") << path;
  }
  // After the refusals, the real name still serves its object.
  EXPECT_EQ(curl(service, "/quarrion-desktop/objects/" + name).body, "payload");
}

TEST_P(UpdateRoutes, ServesWhatThePublishingToolPublished) {
  TempFolder source("oravel-release");
  const FileContents files = {{"quarrion", "#!/bin/sh\nexit 0\n"},
                              {"data/combat.json", R"({"combat":1})"},
                              {"data/gameplay.json", R"({"gameplay":1})"},
                              {"data/scenes.json", R"({"scenes":1})"}};
  writeFiles(source.path(), files, {"quarrion"});
  // publish returns the manifest it made current, which the fetches below are compared with.
  const auto manifest = service.publish(source.path(), "/quarrion-desktop");

  const auto current = curl(service, "/quarrion-desktop/current/linux-x64.json");
  ASSERT_EQ(current.status, 200);
  EXPECT_EQ(nlohmann::json::parse(current.body), manifest);
  // One manifest entry per written file, so the loop covers every file.
  ASSERT_EQ(manifest.at("files").size(), files.size());
  for (const auto& entry : manifest.at("files")) {
    // Each object is fetched by its sha256 and must match the file written at the entry's path.
    const auto object = curl(service, "/quarrion-desktop/objects/" + entry.at("sha256").get<std::string>());
    EXPECT_EQ(object.status, 200);
    EXPECT_EQ(object.body, files.at(entry.at("path").get<std::string>()));
  }
}

}  // namespace
}  // namespace oravel::testing
