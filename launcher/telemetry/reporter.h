#pragma once
// Sends the queued diagnostics of the signed-in playtest account to the game update service.
#include <chrono>
#include <string>

#include "engine/updates/client.h"

namespace qrn::telemetry {

class Reporter {
 public:
  Reporter(qrn::updates::Client& client, std::string accountUrl, bool allowLocal);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Starts a background flush when nextFlush has come.
  void tick();
  // Sends everything due; true when everything was sent or nothing was due.
  bool flush();

  // Earliest start of the next periodic flush; the owner sets it to now to flush at the next tick.
  std::chrono::steady_clock::time_point nextFlush{};

 private:
  qrn::updates::Client& client;
  std::string accountUrl;
  bool allowLocal;
};

}  // namespace qrn::telemetry
