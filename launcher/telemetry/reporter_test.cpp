// The queue and its flush against the reference service: order, limits, refusals, sharing, and
// files that can never be sent.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "launcher/telemetry/telemetry_fixture.h"
#include "tests/support/failure.h"
#include "tests/support/sample_files.h"

namespace qrn::telemetry {
namespace {

using oravel::testing::failureOf;
using oravel::testing::readFile;
using oravel::testing::writeFile;

using Flush = TelemetryService;

// Queueing is content-addressed: the same event gives back the same id and leaves a single file,
// while a different `n` gives a new id and a second file.
TEST_F(Flush, QueueingTheSameEventTwiceLeavesOneFileAndAnyChangeAnother) {
  const std::string first = queueNumbered(1);
  EXPECT_EQ(queueNumbered(1), first);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 1u);
  EXPECT_NE(queueNumbered(2), first);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 2u);

  const json stored = json::parse(readFile(diagnostics / "queue" / (first + ".json")));
  EXPECT_EQ(stored.at("schema"), 1);
  EXPECT_EQ(stored.at("id"), first);
  json withoutId = stored;
  withoutId.erase("id");
  // The id is recomputed from the stored file without its own "id" member, dumped on one line with
  // ensure_ascii on, so any change to the event's fields or to these dump settings changes every
  // id.
  EXPECT_EQ(updates::sha256Text(withoutId.dump(-1, ' ', true)), first);
}

TEST_F(Flush, AQueuedEventReachesTheServiceOnceWithItsContent) {
  const std::string id = queueNumbered(7);
  const json queued = json::parse(readFile(diagnostics / "queue" / (id + ".json")));
  auto sender = reporter();
  EXPECT_TRUE(sender.flush());
  // The second flush finds an empty queue, returns true and must add no request, so the single
  // stored row and single event request show the file was removed after acceptance.
  EXPECT_TRUE(sender.flush());  // nothing left: nothing sent again

  const auto rows = oravel::testing::queryTelemetry(service, "SELECT event_id, body FROM events");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], id);
  EXPECT_EQ(json::parse(rows[0][1]), queued);
  EXPECT_EQ(requestsTo("/quarrion-desktop/telemetry/event"), 1u);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 0u);
  // A successful flush records an empty error and sent true in status.json.
  EXPECT_EQ(status(), json({{"error", ""}, {"sent", true}}));
  // The profile went once, with its details, because the service did not know it.
  const auto profiles = oravel::testing::queryTelemetry(service, "SELECT hash, profile FROM profiles");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0][0], testProfileHash);
  EXPECT_EQ(json::parse(profiles[0][1]), json({{"schema", 1}, {"os", "Test"}}));
}

// With 100 queued events one flush stores 64 and leaves 36 files, so a single flush takes at most
// 64 events; the second flush sends the other 36 and empties the queue.
TEST_F(Flush, AHundredEventsGoAsSixtyFourThenThirtySix) {
  for (int n = 0; n < 100; ++n) queueNumbered(n);
  auto sender = reporter();
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(storedEvents(), 64u);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 36u);
  EXPECT_EQ(status(), json({{"error", ""}, {"sent", true}}));
  // One profile offer per flush, whatever the number of events that share it.
  EXPECT_EQ(requestsTo("/quarrion-desktop/telemetry/profile"), 2u);  // the offer, then the details
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(storedEvents(), 100u);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 0u);
}

// With shareStatistics false, the performance event leaves the queue without being sent, while the
// launch event is still stored.
TEST_F(Flush, SharingOffDeletesPerformanceEventsButStillSendsLaunchEvents) {
  writeFile(client.root / "launcher" / "preferences.json", R"({"shareStatistics": false})");
  queueNumbered(1, "launch");
  queueNumbered(2, "performance");
  EXPECT_TRUE(reporter().flush());
  const auto rows = oravel::testing::queryTelemetry(service, "SELECT kind FROM events");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "launch");
  EXPECT_EQ(filesIn(diagnostics / "queue"), 0u);
}

TEST_F(Flush, AnAccountThatIsNotAllowedSendsNothing) {
  queueNumbered(1);
  // Each status other than allowed makes flush return false before any request, and no status.json
  // is written at all.
  for (const auto status : {online::PlaytestStatus::signInRequired, online::PlaytestStatus::invitationRequired,
                            online::PlaytestStatus::agreementRequired, online::PlaytestStatus::unavailable}) {
    // The fixture's lambda returns this member, so each new reporter sees the status set here.
    account = {status, {}, {}};
    EXPECT_FALSE(reporter().flush());
  }
  EXPECT_EQ(filesIn(diagnostics / "queue"), 1u);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(diagnostics / "status.json"));
}

TEST_F(Flush, NothingQueuedIsNothingDue) {
  // A missing diagnostics folder and a missing queue both count as success with nothing sent.
  EXPECT_TRUE(reporter().flush());  // no diagnostics folder yet
  fs::create_directories(diagnostics);
  EXPECT_TRUE(reporter().flush());  // no queue
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Flush, AnAnswerWithoutAcceptedIsARefusalThatKeepsTheEvent) {
  const std::string id = queueNumbered(1);
  // A 200 answer is a refusal unless its body carries accepted; flush throws the refusal message,
  // the event file stays and status.json records the message with sent false.
  service.setFault({{"path", "/quarrion-desktop/telemetry/event"}, {"kind", "status"}, {"status", 200}});
  auto sender = reporter();
  EXPECT_EQ(failureOf([&] { sender.flush(); }), "Profil statistique non reconnu.");
  EXPECT_TRUE(fs::exists(diagnostics / "queue" / (id + ".json")));
  EXPECT_EQ(status(), json({{"error", "Profil statistique non reconnu."}, {"sent", false}}));

  service.clearFaults();
  // The same reporter sends the kept event once the fault is cleared, so a refusal leaves it able
  // to flush again.
  EXPECT_TRUE(sender.flush());
  EXPECT_EQ(storedEvents(), 1u);
  EXPECT_EQ(status(), json({{"error", ""}, {"sent", true}}));
}

TEST_F(Flush, ATransportFailureIsRecordedAndTheEventStays) {
  queueNumbered(1);
  // A 503 on the profile offer stops the flush before any event goes out; the message carries the
  // HTTP code and the event stays queued.
  service.setFault({{"path", "/quarrion-desktop/telemetry/profile"}, {"kind", "status"}, {"status", 503}});
  EXPECT_EQ(failureOf([&] { reporter().flush(); }), "Statistiques refusées (HTTP 503).");
  EXPECT_EQ(status().at("sent"), false);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 1u);
}

TEST_F(Flush, FilesThatCanNeverBeSentAreSetAsideAndTheRestFlows) {
  for (int n = 0; n < 3; ++n) queueNumbered(n);
  const fs::path queue = diagnostics / "queue";
  // Malformed JSON, a missing kind, a missing profileHash and a JSON array must each be set aside
  // while the three good events are still stored.
  writeFile(queue / "malformed.json", "{\"kind\": \"launch\", \"profileHash\": ");
  writeFile(queue / "no-kind.json", json{{"profileHash", testProfileHash}}.dump());
  writeFile(queue / "no-hash.json", json{{"kind", "launch"}}.dump());
  writeFile(queue / "not-an-object.json", "[1, 2]");
  // This file is valid JSON with kind and profileHash, so it is rejected for its size alone.
  writeFile(queue / "oversized.json",
            json{{"kind", "launch"}, {"profileHash", testProfileHash}, {"padding", std::string(70000, 'x')}}.dump());
  writeFile(queue / "huge.json", std::string(300000, ' '));
  // A thousand nested arrays check a depth limit on an otherwise complete event.
  writeFile(queue / "too-deep.json", R"({"kind": "launch", "profileHash": ")" + testProfileHash + R"(", "extra": )" +
                                         std::string(1000, '[') + std::string(1000, ']') + "}");
  // A named pipe, which a plain open for reading would wait on, must be moved aside without
  // blocking the flush.
  ASSERT_EQ(::mkfifo((queue / "pipe.json").c_str(), 0600), 0);
  // Only .json files are queue entries, so this file must be left in place.
  writeFile(queue / "ignored.tmp", "not an event");

  EXPECT_TRUE(reporter().flush());
  EXPECT_EQ(storedEvents(), 3u);
  EXPECT_EQ(status(), json({{"error", ""}, {"sent", true}}));
  // Nothing is lost: every unsendable file is kept where no flush reads it again.
  for (const char* name : {"malformed.json", "no-kind.json", "no-hash.json", "not-an-object.json", "oversized.json",
                           "huge.json", "too-deep.json", "pipe.json"}) {
    // symlink_status checks the entry itself without following it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(diagnostics / "unsendable" / "queue" / name))) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(queue / name))) << name;
  }
  EXPECT_TRUE(fs::exists(queue / "ignored.tmp"));

  // A second file of a name already set aside is kept beside the first.
  writeFile(queue / "malformed.json", "{");
  EXPECT_TRUE(reporter().flush());
  // The second file of that name gets a ".1" suffix rather than replacing the first.
  EXPECT_TRUE(fs::exists(diagnostics / "unsendable" / "queue" / "malformed.json.1"));
}

TEST_F(Flush, ALinkOrAPipeInPlaceOfTheQueueLockStopsTheFlushAndKeepsTheEvents) {
  queueNumbered(1);
  const fs::path lockFile = diagnostics / "queue.lock";
  writeFile(diagnostics / "elsewhere", "");
  // The queue lock must be a regular file: a symlink to another file makes flush throw the lock
  // message.
  fs::create_symlink(diagnostics / "elsewhere", lockFile);
  EXPECT_EQ(failureOf([&] { reporter().flush(); }), "Verrou de session indisponible.");
  fs::remove(lockFile);
  ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0);
  EXPECT_EQ(failureOf([&] { reporter().flush(); }), "Verrou de session indisponible.");  // never waits on it
  EXPECT_EQ(filesIn(diagnostics / "queue"), 1u);
  // Neither lock failure sends or removes anything.
  EXPECT_EQ(storedEvents(), 0u);
}

TEST_F(Flush, AnEventWhoseProfileIsGoneIsSetAsideWhenTheServiceAsksForIt) {
  const std::string id = queueNumbered(1);
  // Without its profile file the event cannot supply details when the service asks for them, so it
  // is set aside and flush still returns true with nothing stored.
  fs::remove(diagnostics / "profiles" / (testProfileHash + ".json"));
  EXPECT_TRUE(reporter().flush());
  EXPECT_EQ(storedEvents(), 0u);
  EXPECT_TRUE(fs::exists(diagnostics / "unsendable" / "queue" / (id + ".json")));
}

TEST_F(Flush, LinkedFoldersAreNeverFollowed) {
  queueNumbered(1);
  TempFolder elsewhere{"oravel-elsewhere"};
  // A symlinked sessions folder makes flush return false before any request is made.
  fs::create_directory_symlink(elsewhere.path(), diagnostics / "sessions");
  EXPECT_FALSE(reporter().flush());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Flush, TheDestructorStopsAStalledPostAtOnce) {
  queueNumbered(1);
  // The profile offer stalls for 8000 ms, longer than the 3 s bound checked below.
  service.setFault({{"path", "/quarrion-desktop/telemetry/profile"}, {"kind", "stall"}, {"ms", 8000}});
  const auto started = std::chrono::steady_clock::now();
  {
    auto sender = reporter();
    // tick starts the flush without waiting for it, since the loop below polls for its request.
    sender.tick();
    // Waiting until the request reaches the service makes the destructor run while the post is in
    // flight rather than before it starts; the 30 s assertion keeps a hang from stalling the
    // suite.
    while (requestsTo("/quarrion-desktop/telemetry/profile") == 0) {
      ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Far below the service's stall and the transport's own 5 s idle limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(filesIn(diagnostics / "queue"), 1u);
}

TEST_F(Flush, TickRunsOneFlushAtATimeAndWaitsThirtySecondsForTheNext) {
  queueNumbered(1);
  auto sender = reporter();
  sender.tick();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (storedEvents() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(storedEvents(), 1u);
  const auto next = sender.nextFlush;
  // After a completed flush the next one is set about 30 s ahead; comparing against now plus 20 s
  // leaves room for the time already spent.
  EXPECT_GT(next, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  queueNumbered(2);
  sender.tick();  // too early: nothing starts
  // An early tick leaves nextFlush unchanged.
  EXPECT_EQ(sender.nextFlush, next);
  sender.nextFlush = std::chrono::steady_clock::now();  // what the window does after a crash
  // The window ticks at every pass: the flush starts as soon as the first one has wound up, which
  // may be a moment after the service stored its event.
  const auto windUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Ticks every 10 ms until nextFlush moves past its earlier value, which only a newly started
  // flush does, with a 30 s bound.
  for (sender.tick(); sender.nextFlush <= next && std::chrono::steady_clock::now() < windUp; sender.tick()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(sender.nextFlush, next);
}

}  // namespace
}  // namespace qrn::telemetry
