// Stands in for the launcher in "--telemetry-flush" mode with an account that may send: it takes
// the same arguments, flushes once with the real reporter, and records how it was started
// ("probe.json" in the state folder: session leader, standard streams) for the tests.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "launcher/telemetry/reporter.h"

namespace {

std::string streamTarget(int descriptor) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error).string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  std::string state, url;
  bool allowLocal = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--state" && i + 1 < arguments.size()) state = arguments[++i];
    else if (arguments[i] == "--url" && i + 1 < arguments.size()) url = arguments[++i];
    else if (arguments[i] == "--allow-local-http") allowLocal = true;
  }
  nlohmann::json record = {{"arguments", arguments},
                           {"sessionLeader", ::getsid(0) == ::getpid()},
                           {"streams", {streamTarget(0), streamTarget(1), streamTarget(2)}}};
  try {
    qrn::updates::Client client(state, url, allowLocal, qrn::updates::Game::quarrion, url);
    qrn::telemetry::Reporter reporter(client, [] {
      return qrn::online::PlaytestAccess{qrn::online::PlaytestStatus::allowed, std::string(24, 'a'),
                                         std::string(64, 'b')};
    });
    record["sent"] = reporter.flush();
  } catch (const std::exception& error) {
    record["error"] = error.what();
  }
  qrn::updates::atomicJson(std::filesystem::path(state) / "probe.json", record);
  std::cout << record.dump() << '\n';
  return 0;
}
