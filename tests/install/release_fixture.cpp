/*
 * Builds small deterministic game and launcher file sets and publishes them with the
 * quarrion_publish program into the test service's data folder. publishRelease returns the
 * manifest that the other helpers then read. entryOf finds one file in it, expectReleaseIntact
 * compares an installed folder against it, and objectRequests filters the service's log for object
 * downloads below a base.
 */
#include "tests/install/release_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/platform_name.h"
#include "tests/support/program.h"

namespace oravel::testing {
namespace fs = std::filesystem;

namespace {

// Bytes that differ with the flavour and do not repeat within a block.
std::string pseudoRandom(const std::string& flavour, std::size_t size) {
  std::string bytes(size, '\0');
  // Equal flavours give equal seeds and so equal bytes. gameFiles passes the same flavour, "shared
  // " plus its own, for both shared files, which makes their contents identical.
  std::uint64_t state = 0x9e3779b97f4a7c15ull ^ std::hash<std::string>{}(flavour);
  for (char& byte : bytes) {
    // Three xorshift steps run per byte, and each byte keeps only the low eight bits of the 64-bit
    // state.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace

// At 300000 bytes, big.bin spans five 64 KiB blocks: four full ones of 65536 bytes and a last one
// of 37856.
FileContents gameFiles(const std::string& flavour) {
  return {
      {platform::executableName("quarrion"), "#!/bin/sh\necho quarrion " + flavour + "\n"},
      {"data/combat.json", R"({"flavour":")" + flavour + R"(","part":"combat"})"},
      {"data/gameplay.json", R"({"flavour":")" + flavour + R"(","part":"gameplay"})"},
      {"data/scenes.json", R"({"flavour":")" + flavour + R"(","part":"scenes"})"},
      {"shared/first.bin", pseudoRandom("shared " + flavour, 5000)},
      {"shared/second.bin", pseudoRandom("shared " + flavour, 5000)},
      {"big.bin", pseudoRandom("big " + flavour, 300000)},
  };
}

FileContents launcherFiles(const std::string& flavour) {
  return {
      {platform::executableName("quarrion_launcher"), "#!/bin/sh\necho launcher " + flavour + "\n"},
      {"sans.ttf", "sans " + flavour},
      {"serif.ttf", "serif " + flavour},
      {"launcher.png", pseudoRandom("picture " + flavour, 70000)},
  };
}

nlohmann::json publishRelease(const TestService& service, const TempFolder& scratch, const FileContents& files,
                              const std::string& base, const std::string& component,
                              const std::vector<std::string>& capabilities) {
  // The counter is static, so every call in the process gets its own folder (release-1, release-2
  // and so on), even when a test publishes several releases under one scratch folder.
  static std::atomic<int> count{0};
  const fs::path folder = scratch / ("release-" + std::to_string(++count));
  std::set<std::string> executables;
  // Both program names are handed to writeFiles as executables for every release, whichever
  // component is being published.
  for (const char* program : {"quarrion", "quarrion_launcher"}) executables.insert(platform::executableName(program));
  writeFiles(folder, files, executables);
  // The folder is outside any repository, so the source commit is given.
  std::vector<std::string> arguments = {publishPath().string(), "--data", service.dataFolder().string(),
                                        "--base", base, "--source", folder.string(), "--component", component,
                                        "--commit", "0123456789abcdef0123456789abcdef01234567",
                                        "--key", testSigningKeyPath().string()};
  for (const auto& capability : capabilities) arguments.insert(arguments.end(), {"--capability", capability});
  const ProgramResult result = runProgram(arguments);
  // A failed publish throws with the tool's standard error. On success, the tool's standard output
  // is parsed as the manifest.
  if (result.exitCode != 0) throw std::runtime_error("quarrion_publish : " + result.err);
  return nlohmann::json::parse(result.out);
}

const nlohmann::json& entryOf(const nlohmann::json& manifest, const std::string& path) {
  for (const auto& entry : manifest.at("files")) {
    // The first entry with that path is returned by reference into the manifest, so the manifest
    // must outlive it.
    if (entry.at("path") == path) return entry;
  }
  throw std::runtime_error("pas dans le manifeste : " + path);
}

std::vector<nlohmann::json> objectRequests(const TestService& service, const std::string& base) {
  std::vector<nlohmann::json> found;
  const std::string prefix = base + "/objects/";
  for (const auto& request : service.requests()) {
    if (request.at("path").get<std::string>().starts_with(prefix)) found.push_back(request);
  }
  return found;
}

void expectReleaseIntact(const fs::path& release, const nlohmann::json& manifest) {
  for (const auto& entry : manifest.at("files")) {
    const fs::path file = release / entry.at("path").get<std::string>();
    // symlink_status does not follow links, so a link to a correct file fails here. This ASSERT
    // ends only this helper, which leaves the later entries unchecked.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
    EXPECT_EQ(fs::file_size(file), entry.at("size").get<std::uint64_t>()) << file;
    EXPECT_EQ(sha256Hex(readFile(file)), entry.at("sha256")) << file;
  }
}

std::unique_ptr<qrn::updates::Client> gameClient(const TestService& service, const fs::path& state) {
  return std::make_unique<qrn::updates::Client>(state, service.url(gameBase), true, qrn::updates::Game::quarrion,
                                                service.url(launcherBase));
}

std::string transportName(const ::testing::TestParamInfo<TestService::Transport>& info) {
  // Any transport other than tls is named PlainHttp.
  return info.param == TestService::Transport::tls ? "Tls" : "PlainHttp";
}

}  // namespace oravel::testing
