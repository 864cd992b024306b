#pragma once
// Small game and launcher releases published on a test service, and the checks the installation
// tests share.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_service.h"

namespace oravel::testing {

inline constexpr const char* gameBase = "/quarrion-desktop";
inline constexpr const char* launcherBase = "/launcher";

// A quarrion release: its required files, two files sharing one content, and one file of several
// 64 KiB blocks ("big.bin"). `flavour` makes the contents (and so the revision) differ.
FileContents gameFiles(const std::string& flavour);
// A launcher release with its required files.
FileContents launcherFiles(const std::string& flavour);

// Writes the files into a folder below `scratch` and publishes them; returns the manifest.
nlohmann::json publishRelease(const TestService& service, const TempFolder& scratch, const FileContents& files,
                              const std::string& base, const std::string& component = "game",
                              const std::vector<std::string>& capabilities = {});

// The file entry of `path` in a manifest.
const nlohmann::json& entryOf(const nlohmann::json& manifest, const std::string& path);

// Requests of the service's log for objects below `base`, in order.
std::vector<nlohmann::json> objectRequests(const TestService& service, const std::string& base);

// Every file of the manifest is in `release` with its size and SHA-256.
void expectReleaseIntact(const std::filesystem::path& release, const nlohmann::json& manifest);

// An update client of game 0 on `state` for the test service.
std::unique_ptr<qrn::updates::Client> gameClient(const TestService& service, const std::filesystem::path& state);

// One reference service per test, over the transport of the test's parameter, and a scratch folder.
class ServiceTest : public ::testing::TestWithParam<TestService::Transport> {
 protected:
  void SetUp() override {
    service = std::make_unique<TestService>(GetParam());
    service->trustInThisProcess();
  }
  bool plainHttp() const { return GetParam() == TestService::Transport::plainHttp; }

  TempFolder scratch{"oravel-install"};
  std::unique_ptr<TestService> service;
  std::atomic<bool> cancel{false};
};

// "Tls" or "PlainHttp" in test names.
std::string transportName(const ::testing::TestParamInfo<TestService::Transport>& info);

#define ORAVEL_BOTH_TRANSPORTS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(, suite,                                                                    \
                           ::testing::Values(::oravel::testing::TestService::Transport::tls,          \
                                             ::oravel::testing::TestService::Transport::plainHttp),   \
                           ::oravel::testing::transportName)

}  // namespace oravel::testing
