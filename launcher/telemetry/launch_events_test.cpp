// Launch records and the performance reports of game sessions.
#include "launcher/telemetry/telemetry_fixture.h"
#include "tests/support/sample_files.h"

namespace qrn::telemetry {
namespace {

using oravel::testing::readFile;
using oravel::testing::writeFile;

// Forty lower-case hexadecimal digits, the only form launch accepts.
const std::string commit = "0123456789abcdef0123456789abcdef01234567";

class Launch : public TelemetryService {
 protected:
  // Every queued event, read in the queue folder's directory order.
  std::vector<json> queued() const {
    std::vector<json> events;
    // A refused launch never creates the queue folder, so its absence means nothing was queued.
    if (!fs::is_directory(diagnostics / "queue")) return events;
    for (const auto& entry : fs::directory_iterator(diagnostics / "queue")) {
      events.push_back(json::parse(readFile(entry.path())));
    }
    return events;
  }

  // The smallest report convertReports queues: schema 1 plus a samples member. `frames` varies the
  // content so that its digest changes.
  static json report(int frames) { return json{{"schema", 1}, {"samples", json::array({frames, 16, 17})}}; }
};

// Two launches share one installation identifier and one profile file, but each gets its own
// session and report path.
TEST_F(Launch, RecordsTheBuildTheInstallationAndTheMachine) {
  auto recorder = reporter();
  const fs::path first = recorder.launch(allowedAccount, commit, true);
  const fs::path second = recorder.launch(allowedAccount, commit, true);
  const auto events = queued();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("kind"), "launch");
  EXPECT_EQ(events[0].at("commit"), commit);
  // One installation identifier and one profile file; a session per launch.
  EXPECT_EQ(events[0].at("installation"), events[1].at("installation"));
  EXPECT_NE(events[0].at("session"), events[1].at("session"));
  EXPECT_EQ(json::parse(readFile(client.root / "telemetry" / "installation.json")),
            json({{"id", events[0].at("installation")}}));
  EXPECT_EQ(filesIn(diagnostics / "profiles"), 1u);
  const std::string hash = events[0].at("profileHash");
  const json profile = json::parse(readFile(diagnostics / "profiles" / (hash + ".json")));
  // The hash is recomputed from the stored profile's compact, ASCII-escaped dump and must match
  // the name it was stored under.
  EXPECT_EQ(updates::sha256Text(profile.dump(-1, ' ', true)), hash);

  // The game's report goes beside its companion, named after the session.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.parent_path(), diagnostics / "sessions");
  EXPECT_NE(first, second);
  fs::path companion = first;
  // Example: "<session>.json" becomes "<session>.profile.json", the companion's name.
  companion.replace_extension(".profile.json");
  EXPECT_EQ(json::parse(readFile(companion)),
            json({{"hash", hash}, {"installation", events[0].at("installation")}}));
}

TEST_F(Launch, QueuesNothingForAnInvalidCommitOrAnAccountNotAllowed) {
  auto recorder = reporter();
  // Upper-case digits, 39 digits, 41 digits and an empty commit are each refused.
  for (const std::string& wrong : {std::string("0123456789ABCDEF0123456789abcdef01234567"), commit.substr(1),
                                   commit + "0", std::string()}) {
    EXPECT_TRUE(recorder.launch(allowedAccount, wrong, true).empty()) << wrong;
  }
  // An account that must sign in gets no diagnostics folder, so launch returns an empty path at
  // once.
  EXPECT_TRUE(recorder.launch({online::PlaytestStatus::signInRequired, {}, {}}, commit, true).empty());
  EXPECT_TRUE(queued().empty());
  // Validation precedes the installation lock, so not even the identifier file appears.
  EXPECT_FALSE(fs::exists(client.root / "telemetry" / "installation.json"));
}

TEST_F(Launch, AMalformedInstallationIdentifierIsReplaced) {
  // Too short and upper case, so storedInstallation returns "" and launch writes a fresh
  // 64-character identifier.
  writeFile(client.root / "telemetry" / "installation.json", R"({"id": "ABC"})");
  reporter().launch(allowedAccount, commit, false);
  const json stored = json::parse(readFile(client.root / "telemetry" / "installation.json"));
  EXPECT_EQ(stored.at("id").get<std::string>().size(), 64u);
  EXPECT_EQ(queued().at(0).at("installation"), stored.at("id"));
}

TEST_F(Launch, WithSharingOffTheLaunchIsQueuedButNoReportIsAskedFor) {
  // Sharing is turned off through the preferences, yet the launch itself is still queued.
  writeFile(client.root / "launcher" / "preferences.json", R"({"shareStatistics": false})");
  EXPECT_TRUE(reporter().launch(allowedAccount, commit, true).empty());
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_FALSE(fs::exists(diagnostics / "sessions"));
}

TEST_F(Launch, AReportBecomesAPerformanceEventAgainEachTimeItChanges) {
  auto sender = reporter();
  const fs::path path = sender.launch(allowedAccount, commit, true);
  writeFile(path, report(60).dump());
  EXPECT_TRUE(sender.flush());
  // The digest matches the one in reported, so convertReports skips the file.
  EXPECT_TRUE(sender.flush());  // unchanged: not queued again
  // New content gives a new digest, so a second performance event is queued for the same session.
  writeFile(path, report(30).dump());
  EXPECT_TRUE(sender.flush());

  // Launch and first report went in one flush, in the queue folder's order: told apart by kind.
  const auto launches = oravel::testing::queryTelemetry(service, "SELECT body FROM events WHERE kind = 'launch'");
  const auto reports =
      oravel::testing::queryTelemetry(service, "SELECT body FROM events WHERE kind = 'performance' ORDER BY row");
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_EQ(reports.size(), 2u);
  const json launched = json::parse(launches[0][0]);
  const json performance = json::parse(reports[0][0]);
  EXPECT_EQ(performance.at("report"), report(60));
  EXPECT_EQ(performance.at("session"), path.stem().string());
  EXPECT_EQ(performance.at("installation"), launched.at("installation"));
  EXPECT_EQ(performance.at("profileHash"), launched.at("profileHash"));
  EXPECT_EQ(json::parse(reports[1][0]).at("report"), report(30));
  // Each queued event gets its own id, even when both come from one session.
  EXPECT_NE(json::parse(reports[1][0]).at("id"), performance.at("id"));
  // While sharing stays on, convertReports never deletes a report it has queued.
  EXPECT_TRUE(fs::exists(path));  // reports stay while sharing is on
}

TEST_F(Launch, ReportsTheLauncherDoesNotTakeStayUntilSharingStops) {
  auto sender = reporter();
  const fs::path large = sender.launch(allowedAccount, commit, true);
  const fs::path newer = sender.launch(allowedAccount, commit, true);
  json big = report(1);
  // 13 is the length of the `,"padding":""` text the new member adds, so the file comes to exactly
  // 65537 bytes. That is one byte past sessionReportLimit, so the report is read as too large and
  // left in place.
  big["padding"] = std::string(65537 - big.dump().size() - 13, 'x');
  writeFile(large, big.dump());
  ASSERT_EQ(fs::file_size(large), 65537u);
  // Schema 2 is not taken, but it is neither queued nor set aside.
  writeFile(newer, json{{"schema", 2}, {"samples", json::array()}}.dump());
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(oravel::testing::queryTelemetry(service, "SELECT kind FROM events WHERE kind = 'performance'").size(), 0u);
  EXPECT_TRUE(fs::exists(large));
  EXPECT_TRUE(fs::exists(newer));

  // Once sharing is off, the next flush deletes every .json in sessions.
  writeFile(client.root / "launcher" / "preferences.json", R"({"shareStatistics": false})");
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(filesIn(diagnostics / "sessions"), 0u);  // reports and companions alike
}

TEST_F(Launch, AReportThatCanNeverBeSentIsSetAsideAndTheQueueFlows) {
  auto sender = reporter();
  const fs::path halfWritten = sender.launch(allowedAccount, commit, true);
  const fs::path tooBigAsAnEvent = sender.launch(allowedAccount, commit, true);
  const fs::path orphan = diagnostics / "sessions" / (std::string(64, 'd') + ".json");
  // Truncated JSON fails to parse, so the report is set aside.
  writeFile(halfWritten, R"({"schema": 1, "samples": [1, 2)");
  json nearlyFull = report(1);
  // Exactly 65536 bytes, which the read limit allows; the event wrapped around it then exceeds the
  // post limit.
  nearlyFull["padding"] = std::string(65536 - nearlyFull.dump().size() - 13, 'x');
  writeFile(tooBigAsAnEvent, nearlyFull.dump());
  ASSERT_EQ(fs::file_size(tooBigAsAnEvent), 65536u);
  // A stem of 64 'd' characters passes the length check, but there is no companion, so the report
  // is set aside.
  writeFile(orphan, report(5).dump());  // no companion

  EXPECT_TRUE(sender.flush());
  // Only the two launch events are stored; none of the three reports is queued.
  EXPECT_EQ(storedEvents(), 2u);  // both launches
  for (const fs::path& file : {halfWritten, tooBigAsAnEvent, orphan}) {
    EXPECT_TRUE(fs::exists(diagnostics / "unsendable" / "sessions" / file.filename())) << file;
    EXPECT_FALSE(fs::exists(file)) << file;
  }
}

}  // namespace
}  // namespace qrn::telemetry
