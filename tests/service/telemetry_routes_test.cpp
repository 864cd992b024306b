// The telemetry endpoints: their answers, their limits and what they store in SQLite.
#include <gtest/gtest.h>

#include "tests/service/curl_client.h"
#include "tests/service/service_test_data.h"

namespace oravel::testing {
namespace {

using Transport = TestService::Transport;
using nlohmann::json;

// Every test runs once per transport. Each gets a fresh service and its own temporary folder for
// request bodies.
class TelemetryRoutes : public ::testing::TestWithParam<Transport> {
 protected:
  TestService service{GetParam()};
  TempFolder bodies{"oravel-bodies"};

  // POST of `body` (sent as a file, byte for byte) with extra header lines.
  CurlAnswer post(const std::string& route, const std::string& body,
                  const std::vector<std::string>& headers = {"Content-Type: application/json"}) {
    // count_ gives each post its own file (body1, body2, …), and curl reads it with --data-binary
    // @, so NUL bytes and large bodies arrive unchanged.
    const auto file = bodies / ("body" + std::to_string(++count_));
    writeFiles(bodies.path(), {{file.filename().string(), body}});
    std::vector<std::string> options = {"--request", "POST", "--data-binary", "@" + file.string(),
                                        "--user-agent", "QuarrionLauncher/2"};
    // Each extra header becomes its own --header pair, appended after the fixed options.
    for (const auto& header : headers) options.insert(options.end(), {"--header", header});
    return curl(service, "/quarrion-desktop/telemetry/" + route, options);
  }

  // A non-200 status is reported without stopping the test, but a body that is not JSON makes
  // json::parse throw, which fails the test.
  static json answer(const CurlAnswer& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body);
  }

 private:
  int count_ = 0;
};

// The suffix names each instance "tls" or "plainHttp".
INSTANTIATE_TEST_SUITE_P(Transports, TelemetryRoutes, ::testing::Values(Transport::tls, Transport::plainHttp),
                         [](const auto& info) { return info.param == Transport::tls ? "tls" : "plainHttp"; });

// profileHash and crashId are both 64 lowercase hex characters, the form the crash case below
// refuses in upper case.
const std::string profileHash(64, 'a');
const std::string crashId = std::string(63, '0') + "f";

TEST_P(TelemetryRoutes, AsksForAProfileOnlyUntilItIsStored) {
  EXPECT_EQ(answer(post("profile", json{{"hash", profileHash}}.dump())), json({{"needDetails", true}}));
  const json profile = {{"cpu", "Processeur de test"}, {"memory", 16}};
  // Only the 200 matters here; the answer to the post that carries the profile is not checked.
  answer(post("profile", json{{"hash", profileHash}, {"profile", profile}}.dump()));
  EXPECT_EQ(answer(post("profile", json{{"hash", profileHash}}.dump())), json({{"needDetails", false}}));
  EXPECT_EQ(answer(post("profile", json{{"hash", std::string(64, 'b')}}.dump())), json({{"needDetails", true}}));

  const auto rows = queryTelemetry(service, "SELECT hash, profile FROM profiles");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], profileHash);
  EXPECT_EQ(json::parse(rows[0][1]), profile);
}

TEST_P(TelemetryRoutes, StoresEventsOncePerIdentifier) {
  const json event = {{"kind", "launch"}, {"profileHash", profileHash}, {"schema", 1},
                      {"id", std::string(64, 'c')}, {"session", "s1"}};
  EXPECT_EQ(answer(post("event", event.dump())), json({{"accepted", true}}));
  // An event whose answer was lost is sent again: accepted, stored once.
  EXPECT_EQ(answer(post("event", event.dump())), json({{"accepted", true}}));

  const auto rows = queryTelemetry(service, "SELECT event_id, kind, profile_hash, body FROM events");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], event["id"]);
  EXPECT_EQ(rows[0][1], "launch");
  EXPECT_EQ(rows[0][2], profileHash);
  EXPECT_EQ(json::parse(rows[0][3]), event);
}

TEST_P(TelemetryRoutes, StoresCrashReportsWithTheirDump) {
  const json report = {{"id", crashId}, {"dump", "minidump"}};
  std::string dump = "MDMP";
  // The explicit length of 3 is needed because the literal starts with NUL, which would end a
  // plain C-string copy at once. The stored dump is compared byte for byte below.
  dump += std::string("\0\x01\xff", 3);
  EXPECT_EQ(answer(post("crash", dump, {"Content-Type: application/octet-stream", "X-Quarrion-Crash: " + report.dump()})),
            json({{"accepted", true}}));
  const json withoutDump = {{"id", std::string(64, 'e')}, {"dump", "none"}};
  EXPECT_EQ(answer(post("crash", "", {"Content-Type: application/octet-stream", "X-Quarrion-Crash: " + withoutDump.dump()})),
            json({{"accepted", true}}));

  // "000…0f" sorts before "eee…e", so rows[0] is the report with a dump and rows[1] the one sent
  // with an empty body.
  const auto rows = queryTelemetry(service, "SELECT crash_id, report, dump FROM crashes ORDER BY crash_id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], crashId);
  EXPECT_EQ(json::parse(rows[0][1]), report);
  EXPECT_EQ(rows[0][2], dump);
  EXPECT_EQ(rows[1][2], "");
}

TEST_P(TelemetryRoutes, EnforcesTheLauncherLimitsAndRefusesMalformedRequests) {
  // The event is serialized with an empty pad, then the pad gets the missing length in 'p's, which
  // JSON does not escape. So the final dump is exactly `size` bytes: for 65536, the pad is 65536
  // minus the unpadded length. `size` must exceed that length.
  const auto eventOfSize = [](std::size_t size) {
    json event = {{"kind", "launch"}, {"profileHash", profileHash}, {"pad", ""}};
    event["pad"] = std::string(size - event.dump().size(), 'p');
    return event.dump();
  };
  // Only the JSON value is sized; the "X-Quarrion-Crash: " prefix is not counted, so the 1024
  // limit applies to the value.
  const auto crashHeaderOfSize = [](std::size_t size) {
    json report = {{"id", crashId}, {"dump", "none"}, {"pad", ""}};
    report["pad"] = std::string(size - report.dump().size(), 'p');
    return "X-Quarrion-Crash: " + report.dump();
  };
  const std::string octets = "Content-Type: application/octet-stream";
  struct Case {
    const char* what;
    std::string route;
    std::string body;
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {"event of 65536 bytes", "event", eventOfSize(65536), {"Content-Type: application/json"}, 200},
      {"event of 65537 bytes", "event", eventOfSize(65537), {"Content-Type: application/json"}, 413},
      {"profile of 65537 bytes", "profile", std::string(65537, ' '), {"Content-Type: application/json"}, 413},
      {"event that is not JSON", "event", "{kind", {"Content-Type: application/json"}, 400},
      {"event that is not an object", "event", "[]", {"Content-Type: application/json"}, 400},
      {"event nested past the depth limit", "event",
       R"({"kind":"launch","profileHash":")" + profileHash + R"(","details":)" + std::string(30000, '[') +
           std::string(30000, ']') + "}",
       {"Content-Type: application/json"}, 400},
      {"event without profileHash", "event", R"({"kind":"launch"})", {"Content-Type: application/json"}, 400},
      {"profile without hash", "profile", R"({"profile":{}})", {"Content-Type: application/json"}, 400},
      {"crash header of 1024 bytes", "crash", "dump", {octets, crashHeaderOfSize(1024)}, 200},
      {"crash header of 1025 bytes", "crash", "dump", {octets, crashHeaderOfSize(1025)}, 400},
      {"crash payload of 2 MiB", "crash", std::string(2097152, 'd'), {octets, crashHeaderOfSize(100)}, 200},
      {"crash payload of 2 MiB and a byte", "crash", std::string(2097153, 'd'), {octets, crashHeaderOfSize(100)}, 413},
      {"crash without header", "crash", "dump", {octets}, 400},
      {"crash header that is not JSON", "crash", "dump", {octets, "X-Quarrion-Crash: {id"}, 400},
      {"crash id in upper case", "crash", "dump", {octets, "X-Quarrion-Crash: " + json{{"id", std::string(64, 'A')}}.dump()}, 400},
  };
  // All cases share one service, so what they store adds up across them.
  for (const auto& c : cases) {
    const auto reply = post(c.route, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
  }
  // Only the 65536-byte event passes. The three accepted crash cases all carry crashId, so one row
  // holds them.
  EXPECT_EQ(queryTelemetry(service, "SELECT count(*) FROM events")[0][0], "1");
  EXPECT_EQ(queryTelemetry(service, "SELECT count(*) FROM crashes")[0][0], "1");  // one id, stored once
  // An unknown route under telemetry and an unknown base both give 404.
  EXPECT_EQ(curl(service, "/quarrion-desktop/telemetry/other", {"--request", "POST", "--data", "{}"}).status, 404);
  EXPECT_EQ(curl(service, "/veyport-desktop/telemetry/event", {"--request", "POST", "--data", "{}"}).status, 404);
}

}  // namespace
}  // namespace oravel::testing
