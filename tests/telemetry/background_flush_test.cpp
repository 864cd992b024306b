// The background flush: a detached process that shares the queue with a running reporter
// through the queue lock, so that nothing is sent twice.
#include "launcher/telemetry/background_flush.h"

#include <chrono>
#include <thread>

#include "launcher/telemetry/telemetry_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_files.h"

namespace qrn::telemetry {
namespace {

using oravel::testing::readFile;

// Each test queues events, starts the flush probe in place of the launcher, then reads the record
// the probe wrote once it ended.
class BackgroundFlush : public TelemetryService {
 protected:
  fs::path probe = TELEMETRY_FLUSH_PROBE;

  // The probe gets the client's state folder and URLs with local HTTP allowed, and it parses the
  // same arguments the launcher would.
  void start() { flushInBackground(probe, client.root, client.url, service.url("/quarrion-api/v1"), true); }

  // What the background process recorded once it ended.
  json finished() {
    // The probe writes probe.json only after its flush, so the file's presence means the process
    // has finished. It is polled every 20 ms for up to 60 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(client.root / "probe.json")) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the background flush never ended");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return json::parse(readFile(client.root / "probe.json"));
  }
};

TEST_F(BackgroundFlush, IsADetachedProcessWithTheFlushArgumentsThatSendsTheQueue) {
  // Ten queued events must all reach the service, and the queue folder must end empty.
  for (int n = 0; n < 10; ++n) queueNumbered(n);
  start();
  const json record = finished();
  EXPECT_EQ(record.at("sent"), true) << record.dump();
  EXPECT_EQ(record.at("arguments"), json({probe.string(), "--telemetry-flush", "--state", client.root.string(), "--url",
                                          client.url, "--account-url", service.url("/quarrion-api/v1"),
                                          "--allow-local-http"}));
  // True only if the process runs as a session leader, started in a session of its own.
  EXPECT_EQ(record.at("sessionLeader"), true);
  EXPECT_EQ(record.at("streams"), json({"/dev/null", "/dev/null", "/dev/null"}));
  EXPECT_EQ(storedEvents(), 10u);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 0u);
}

TEST_F(BackgroundFlush, ShareTheQueueWithARunningReporterWithoutSendingTwice) {
  // Forty events with a 25 ms stall on each answer keep the background flush sending while
  // window.flush() runs. Exactly 40 requests then shows that no event went out from both
  // processes.
  for (int n = 0; n < 40; ++n) queueNumbered(n);
  // Slow answers keep both flushes busy at the same time.
  service.setFault({{"path", "/quarrion-desktop/telemetry/event"}, {"kind", "stall"}, {"ms", 25}});
  start();
  auto window = reporter();
  EXPECT_TRUE(window.flush());
  EXPECT_EQ(finished().at("sent"), true);
  EXPECT_EQ(requestsTo("/quarrion-desktop/telemetry/event"), 40u);
  EXPECT_EQ(storedEvents(), 40u);
  EXPECT_EQ(filesIn(diagnostics / "queue"), 0u);
}

TEST_F(BackgroundFlush, AMissingProgramStartsNothing) {
  queueNumbered(1);
  // Neither a missing path nor a folder may be started as the program. After 200 ms the service
  // must still have seen no request at all.
  flushInBackground(client.root / "missing", client.root, client.url, "http://127.0.0.1:1", true);
  flushInBackground(client.root, client.root, client.url, "http://127.0.0.1:1", true);  // a folder
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace qrn::telemetry
