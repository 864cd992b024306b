// Every fault of the service leaves the previous release current and a state from which the next
// installation resumes.
#include "engine/updates/client.h"
#include "tests/install/release_fixture.h"

namespace oravel::testing {
namespace {

namespace fs = std::filesystem;
using qrn::updates::HttpError;

using InstallFaultTest = ServiceTest;
ORAVEL_BOTH_TRANSPORTS(InstallFaultTest);

// For each case a fresh state installs the old release and may seed a ".part" for big.bin's
// object. A one-shot fault on that object then makes the install of the next release fail with the
// case's message. The old release stays current and the next one pending. Whatever ".part" is left
// holds only the object's beginning, and a clean rerun completes, resuming from it with a range
// request.
TEST_P(InstallFaultTest, FaultyObjectRepliesFailThenTheNextInstallCompletes) {
  const FileContents newFiles = gameFiles("new");
  const nlohmann::json old = publishRelease(*service, scratch, gameFiles("old"), gameBase);
  const nlohmann::json next = publishRelease(*service, scratch, newFiles, gameBase);
  const std::string hash = entryOf(next, "big.bin").at("sha256").get<std::string>();
  const std::string objectPath = std::string(gameBase) + "/objects/" + hash;
  const std::string content = newFiles.at("big.bin");

  struct Case {
    const char* name;
    std::string part;  // the object's ".part" before the faulty installation
    nlohmann::json fault;
    std::string message;
    int status;         // 0: not an HTTP error
    // std::string::npos means the size left in the ".part" is not checked, only that it is a
    // prefix of the object.
    std::size_t kept;   // bytes of the ".part" the next installation continues from
  };
  // Traced: "cut body" leaves 120000 bytes, so the rerun asks "bytes=120000-". "wrong
  // Content-Range" starts from a seeded 1000-byte part, so its request is a resume answered 206,
  // and the refused reply adds nothing, leaving 1000. The redirect is reported as HTTP 302 and
  // keeps nothing.
  const Case cases[] = {
      {"redirect", "", {{"kind", "status"}, {"status", 302}, {"location", "/elsewhere"}},
       "Téléchargement refusé (HTTP 302).", 302, 0},
      {"wrong Content-Range", content.substr(0, 1000), {{"kind", "wrongContentRange"}},
       "Réponse de reprise invalide.", 206, 1000},
      {"oversize body", "", {{"kind", "extra"}, {"bytes", 100000}},
       "Téléchargement annulé ou taille incorrecte.", 0, std::string::npos},
      {"cut body", "", {{"kind", "cut"}, {"bytes", 120000}}, "Téléchargement interrompu.", 0, 120000},
  };
  int run = 0;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // Each case gets its own state folder (state-1 to state-4), so no store, part or pending
    // document carries over between cases.
    const fs::path state = scratch / ("state-" + std::to_string(++run));
    auto client = gameClient(*service, state);
    // The old release is installed before the fault is set, so the failure is checked against a
    // release in force.
    client->install(old, {}, cancel);
    const fs::path part = state / "objects" / (hash + ".part");
    if (!item.part.empty()) writeFiles(state / "objects", {{hash + ".part", item.part}});
    // The case's fault is copied so the object's path and a single occurrence can be added; with
    // "times" 1 the rerun gets a clean reply.
    nlohmann::json fault = item.fault;
    fault["path"] = objectPath;
    fault["times"] = 1;
    service->setFault(fault);

    // An HTTP failure must carry the case's status; any other runtime_error is accepted only for
    // cases whose status is 0.
    try {
      client->install(next, {}, cancel);
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.status, item.status);
      EXPECT_EQ(std::string(error.what()), item.message);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(item.status, 0) << error.what();
      EXPECT_EQ(std::string(error.what()), item.message);
    }
    EXPECT_EQ(client->installed(), old);
    expectReleaseIntact(client->gameRoot(), old);
    EXPECT_EQ(client->pending().at("manifest"), next);

    // The size is read from disk, and a missing ".part" counts as 0 bytes kept.
    std::size_t kept = fs::exists(part) ? fs::file_size(part) : 0;
    if (item.kept != std::string::npos) {
      EXPECT_EQ(kept, item.kept);
    }
    // The kept bytes must match the object's start, since the rerun appends the rest after them.
    if (kept > 0) {
      EXPECT_EQ(readFile(part), content.substr(0, kept)) << "what was written is the object's beginning";
    }
    if (kept == content.size()) kept = 0;  // complete: no request at all

    // Requests are cleared so that only the rerun's requests are checked below.
    service->clearRequests();
    client->install(next, {}, cancel);
    EXPECT_EQ(client->installed(), next);
    expectReleaseIntact(client->gameRoot(), next);
    EXPECT_FALSE(fs::exists(state / "download.json"));
    EXPECT_FALSE(fs::exists(part));
    // Expected range, traced: kept 120000 gives "bytes=120000-"; kept 0 gives an empty range, a
    // whole fetch.
    for (const auto& request : objectRequests(*service, gameBase)) {
      if (request.at("path") == objectPath) {
        EXPECT_EQ(request.at("range"), kept > 0 ? "bytes=" + std::to_string(kept) + "-" : std::string());
      }
    }
  }
}

// The service serves a big.bin object of the right size but wrong content. The install fails its
// integrity check, and nothing of the object is stored or left to resume. Once the good content is
// served again, the next install completes.
TEST_P(InstallFaultTest, ObjectNotMatchingItsHashIsRefusedThenFetchedAgain) {
  const nlohmann::json old = publishRelease(*service, scratch, gameFiles("old"), gameBase);
  const nlohmann::json next = publishRelease(*service, scratch, gameFiles("new"), gameBase);
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);
  client->install(old, {}, cancel);

  // The service's copy of one object changes: same size, other content.
  const std::string hash = entryOf(next, "big.bin").at("sha256").get<std::string>();
  const fs::path served = service->dataFolder() / "quarrion-desktop" / "objects" / hash;
  const std::string good = readFile(served);
  std::string bad = good;
  // Flipping bits at a third of the object keeps its size unchanged, so only the hash check can
  // catch it.
  bad[bad.size() / 3] ^= 0x21;
  writeFiles(served.parent_path(), {{hash, bad}});

  try {
    client->install(next, {}, cancel);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Intégrité incorrecte : big.bin. Réessayez la mise à jour.");
  }
  EXPECT_EQ(client->installed(), old);
  expectReleaseIntact(client->gameRoot(), old);
  EXPECT_EQ(client->pending().at("manifest"), next);
  EXPECT_FALSE(fs::exists(state / "objects" / hash)) << "a wrong object never enters the store";
  EXPECT_FALSE(fs::exists(state / "objects" / (hash + ".part"))) << "nor is it resumed";

  // The good content is put back under the same name so the retry fetches the right object.
  writeFiles(served.parent_path(), {{hash, good}});
  client->install(next, {}, cancel);
  EXPECT_EQ(client->installed(), next);
  expectReleaseIntact(client->gameRoot(), next);
}

// The manifest request answered with a 302 fails with that status, and no second request is made
// to the location.
TEST_P(InstallFaultTest, RedirectedManifestIsRefused) {
  publishRelease(*service, scratch, gameFiles("one"), gameBase);
  service->setFault({{"path", std::string(gameBase) + "/current/linux-x64.json"},
                     {"kind", "status"},
                     {"status", 302},
                     {"location", "https://example.com/current.json"}});
  auto client = gameClient(*service, scratch / "state");
  try {
    client->check(cancel);
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.status, 302);
    EXPECT_STREQ(error.what(), "Téléchargement refusé (HTTP 302).");
  }
  EXPECT_EQ(service->requests().size(), 1u) << "the redirect is not followed";
}

// Both the store's object and the release's big.bin are corrupted with the same bytes.
// Reinstalling the same manifest must fetch that one object from the service and leave the store
// without a copy.
TEST_P(InstallFaultTest, CorruptObjectInTheStoreIsFetchedAgain) {
  const nlohmann::json manifest = publishRelease(*service, scratch, gameFiles("one"), gameBase);
  const fs::path state = scratch / "state";
  auto client = gameClient(*service, state);
  client->install(manifest, {}, cancel);

  const std::string hash = entryOf(manifest, "big.bin").at("sha256").get<std::string>();
  const fs::path object = state / "objects" / hash;
  std::string corrupt = readFile(service->dataFolder() / "quarrion-desktop" / "objects" / hash);
  corrupt[corrupt.size() / 2] ^= 0x5a;  // same size, other content
  // Corrupting both copies leaves no local source of the right content, which is why exactly one
  // object request is expected.
  writeFiles(state / "objects", {{hash, corrupt}});
  writeFiles(client->gameRoot(), {{"big.bin", corrupt}});
  service->clearRequests();

  client->install(manifest, {}, cancel);
  const auto requests = objectRequests(*service, gameBase);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("path"), std::string(gameBase) + "/objects/" + hash);
  EXPECT_FALSE(fs::exists(object)) << "once the release holds it again, the store keeps no copy";
  expectReleaseIntact(client->gameRoot(), manifest);
}

}  // namespace
}  // namespace oravel::testing
