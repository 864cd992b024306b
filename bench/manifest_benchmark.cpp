// How long the manifest gate takes on the largest release it accepts.
#include <benchmark/benchmark.h>

#include "engine/updates/client.h"
#include "engine/updates/manifest_test_support.h"

namespace {

nlohmann::json largestGameManifest() {
  nlohmann::json manifest = qrn::updates::validManifest();
  std::string digest(64, '0');
  for (int i = 0; manifest["files"].size() < 20000; ++i) {
    // Paths spread over nested folders, as a real game's assets are.
    const std::string path = "assets/level" + std::to_string(i % 40) + "/pack" + std::to_string(i % 7) +
                             "/file-" + std::to_string(i) + ".bin";
    digest.replace(0, 8, std::to_string(10000000 + i));
    manifest["files"].push_back(qrn::updates::manifestEntry(path, 4096, digest));
  }
  return manifest;
}

void manifestValidationOf20000Files(benchmark::State& state) {
  const nlohmann::json manifest = largestGameManifest();
  for (auto _ : state) {
    qrn::updates::validateManifest(manifest, qrn::updates::Component::game, qrn::updates::Game::quarrion);
  }
}
BENCHMARK(manifestValidationOf20000Files)->Name("manifest validation of 20000 files")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
