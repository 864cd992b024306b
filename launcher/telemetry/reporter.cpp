// The reporter before the diagnostics queue exists: there is never anything to send.
#include "launcher/telemetry/reporter.h"

#include <utility>

namespace qrn::telemetry {

Reporter::Reporter(qrn::updates::Client& client, std::string accountUrl, bool allowLocal)
    : client(client), accountUrl(std::move(accountUrl)), allowLocal(allowLocal) {}

Reporter::~Reporter() = default;

void Reporter::tick() {
  if (std::chrono::steady_clock::now() < nextFlush) return;
  flush();
  nextFlush = std::chrono::steady_clock::now() + std::chrono::seconds(30);
}

bool Reporter::flush() { return true; }

}  // namespace qrn::telemetry
