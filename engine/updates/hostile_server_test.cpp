// The engine against an update server of the tests' own that misbehaves on purpose: it drips its
// answer, says nothing at all, or sends documents built to exhaust the player's memory and disk.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/manifest_test_support.h"
#include "engine/updates/release_signature.h"
#include "engine/updates/transfer.h"
#include "tests/support/failure.h"
#include "tests/support/hostile_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace qrn::updates {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using oravel::testing::failureOf;
using oravel::testing::HostileServer;
using oravel::testing::TempFolder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = transferLimits();
    transferLimits() = TransferLimits{1500ms, 1000, 1000ms};
  }
  void TearDown() override { transferLimits() = saved_; }

  Client client(const HostileServer& server) {
    return Client(folder_ / "state", server.origin() + "/quarrion-desktop", true, Game::quarrion,
                  server.origin() + "/launcher");
  }

  TempFolder folder_;
  const fs::path file_ = folder_ / "download";
  const std::atomic<bool> never_{false};
  TransferLimits saved_;
};

// How long a call took, and what it failed with.
struct Timed {
  std::string failure;
  Clock::duration took;
};
Timed timed(const std::function<void()>& call) {
  const auto start = Clock::now();
  std::string failure = failureOf(call);
  return {failure, Clock::now() - start};
}

TEST_F(HostileServerTest, DocumentsEndAtTheirDeadline) {
  const struct {
    const char* name;
    HostileServer::Answer answer;
    std::string message;
  } cases[] = {
      {"drips its body", {200, std::string(100000, ' '), false, 200ms, 2}, "Téléchargement interrompu."},
      {"never answers", {200, "{}", true}, "Serveur injoignable. Vérifiez la connexion Internet."},
  };
  for (const auto& c : cases) {
    HostileServer server(c.answer);
    const Timed result = timed([&] { download(server.origin() + "/current/x.json", file_, 8388608, {}, &never_, false); });
    EXPECT_EQ(result.failure, c.message) << c.name;
    EXPECT_GE(result.took, 1400ms) << c.name;
    EXPECT_LT(result.took, 10s) << c.name;
  }
}

TEST_F(HostileServerTest, ObjectsBelowTheMinimumRateStop) {
  // 20 bytes a second against a minimum of 1000: stopped once the first window has passed.
  HostileServer server({200, std::string(100000, 'x'), false, 100ms, 2});
  const Timed result = timed([&] { download(server.origin() + "/objects/x", file_, 100000, {}, &never_, true); });
  EXPECT_EQ(result.failure, "Téléchargement interrompu.");
  EXPECT_LT(result.took, 10s);
  EXPECT_GT(fs::file_size(file_), 0u);  // kept for a later resume
}

TEST_F(HostileServerTest, ObjectsAtAGoodRateAreNotHeldToTheDeadline) {
  // 4000 bytes a second for 2.5 s: longer than the documents' deadline, four times the minimum rate
  // (a server thread held up on a loaded machine must not bring it under).
  HostileServer server({200, std::string(10000, 'x'), false, 100ms, 400});
  EXPECT_EQ(failureOf([&] { download(server.origin() + "/objects/x", file_, 10000, {}, &never_, true); }), "");
  EXPECT_EQ(fs::file_size(file_), 10000u);
}

TEST_F(HostileServerTest, CancellationActsWithinASecondWhenNothingArrives) {
  transferLimits().documentDeadline = 600s;
  transferLimits().rateWindow = 600s;
  for (const bool resume : {true, false}) {
    for (const bool silent : {true, false}) {
      HostileServer server({200, std::string(100000, 'x'), silent, 100s, 1});  // the head, then nothing
      std::atomic<bool> cancel{false};
      std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
      });
      const Timed result = timed([&] { download(server.origin() + "/objects/x", file_, 100000, {}, &cancel, resume); });
      canceller.join();
      EXPECT_EQ(result.failure, "Téléchargement annulé ou taille incorrecte.") << resume << silent;
      EXPECT_LT(result.took, 2500ms) << resume << silent;
    }
  }
}

TEST_F(HostileServerTest, PostsEndAtTheirDeadline) {
  HostileServer server({200, "{}", true});
  const Timed result = timed([&] { postTelemetry(server.origin() + "/telemetry/event", {}, "{}"); });
  EXPECT_EQ(result.failure, "Statistiques temporairement indisponibles.");
  EXPECT_LT(result.took, 10s);
}

TEST_F(HostileServerTest, PostRepliesNestedTooDeepAreRefused) {
  HostileServer server({200, std::string(30000, '[') + std::string(30000, ']')});
  EXPECT_EQ(failureOf([&] { postTelemetry(server.origin() + "/telemetry/event", {}, "{}"); }),
            "Document JSON trop imbriqué.");
}

long peakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST_F(HostileServerTest, ManifestsThatWouldGrowOnDiskAreRefusedUnstored) {
  json deepManifest = validManifest();
  std::string deep = deepManifest.dump();
  deep.insert(deep.size() - 1, ",\"extra\":" + std::string(30000, '[') + std::string(30000, ']'));  // 60 KB
  json tooDeepForStoring = validManifest();
  tooDeepForStoring["extra"] = json::parse(std::string(8, '[') + std::string(8, ']'));
  // 2 MB as sent; indented, each of its million numbers takes a line of 17 bytes.
  std::string wide = validManifest().dump();
  std::string zeros;
  for (int i = 0; i < 1000000; ++i) zeros += "0,";
  zeros.pop_back();
  wide.insert(wide.size() - 1, ",\"extra\":[[[[[[" + zeros + "]]]]]]");
  json modest = validManifest();
  modest["extra"] = json::parse(R"({"notes":[{"a":[1,2]}]})");  // extra members stay accepted

  const struct {
    const char* name;
    std::string body;
    std::string message;  // empty: accepted
  } cases[] = {
      {"nested 30000 deep", deep, "Document JSON trop imbriqué : "},
      {"nested past what is stored", tooDeepForStoring.dump(), "Document JSON trop imbriqué : "},
      {"indented past the limit", wide, "Téléchargement annulé ou taille incorrecte."},
      {"modest extra members", modest.dump(), ""},
  };
  const long before = peakMemoryKiB();
  for (const auto& c : cases) {
    // Signed as the studio signs: what is refused here is refused for its shape alone.
    const std::string signature = signatureDocument(oravel::testing::testSigningKey(), c.body).dump();
    HostileServer server({200, c.body}, {{"/quarrion-desktop/current/linux-x64.json.sig", {200, signature}}});
    Client updates = client(server);
    const std::string failure = failureOf([&] { updates.check(never_); });
    if (c.message.empty()) {
      EXPECT_EQ(failure, "") << c.name;
    } else {
      EXPECT_EQ(failure.substr(0, c.message.size()), c.message) << c.name;
    }
    EXPECT_FALSE(fs::exists(updates.root / "available.tmp")) << c.name;
    EXPECT_FALSE(fs::exists(updates.root / "current.json")) << c.name;
  }
  // The wide manifest takes some tens of MiB as a tree; the deep one took gigabytes.
  EXPECT_LT(peakMemoryKiB() - before, 256 * 1024) << "KiB";
}

}  // namespace
}  // namespace qrn::updates
