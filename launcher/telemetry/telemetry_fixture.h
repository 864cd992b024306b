/*
 * Sets up each telemetry test with a temporary state folder, a plain-HTTP reference service, an
 * update client pointed at both, and an allowed playtest account. Helpers queue events, count
 * queue files and service requests, and read status.json. The diagnostics folder is derived once
 * from allowedAccount, so reassigning `account` in a test changes what the reporter is given but
 * not where the fixture looks. reporter() builds a new Reporter on each call, handing it a lambda
 * that returns the current value of `account`.
 */
#pragma once
// A state tree, the reference service on loopback and a reporter for an allowed playtest account.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "launcher/online/playtest.h"
#include "launcher/telemetry/diagnostics.h"
#include "launcher/telemetry/event_queue.h"
#include "launcher/telemetry/reporter.h"
#include "tests/service/service_test_data.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace qrn::telemetry {

namespace fs = std::filesystem;
using nlohmann::json;
using oravel::testing::TempFolder;
using oravel::testing::TestService;

inline const online::PlaytestAccess allowedAccount{online::PlaytestStatus::allowed, std::string(24, 'a'),
                                                   std::string(64, 'b')};
inline const std::string testProfileHash = std::string(64, 'c');

class TelemetryService : public ::testing::Test {
 protected:
  TestService service{TestService::Transport::plainHttp};
  TempFolder state{"oravel-telemetry"};
  // The client is built from `state` and `service`, so both must stay declared above it for member
  // initialisation order.
  updates::Client client{state.path(), service.url("/quarrion-desktop"), true, updates::Game::quarrion,
                         service.url("/launcher")};
  online::PlaytestAccess account = allowedAccount;
  fs::path diagnostics = diagnosticsDirectory(client.root, allowedAccount);

  Reporter reporter() { return Reporter(client, [this] { return account; }); }

  // Queues a launch event numbered `n` under the test profile, whose file is written too.
  std::string queueNumbered(int n, const std::string& kind = "launch") {
    fs::create_directories(diagnostics / "queue");
    fs::create_directories(diagnostics / "profiles");
    // The profile file is rewritten on every call, so a test that deletes it must do so after its
    // last queueNumbered.
    updates::atomicJson(diagnostics / "profiles" / (testProfileHash + ".json"), json{{"schema", 1}, {"os", "Test"}});
    return queueEvent(diagnostics, json{{"kind", kind}, {"profileHash", testProfileHash}, {"n", n}});
  }

  // Only .json entries count, and a missing folder counts as zero, so a queue that was never
  // created reads the same as an empty one.
  std::size_t filesIn(const fs::path& folder) const {
    if (!fs::is_directory(folder)) return 0;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".json") ++count;
    }
    return count;
  }

  std::size_t storedEvents() const {
    return oravel::testing::queryTelemetry(service, "SELECT event_id FROM events").size();
  }

  // How many requests of the service's log went to `path`.
  std::size_t requestsTo(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service.requests()) count += request.at("path") == path ? 1 : 0;
    return count;
  }

  json status() const {
    return json::parse(oravel::testing::readFile(diagnostics / "status.json"));
  }
};

}  // namespace qrn::telemetry
