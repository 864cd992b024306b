#pragma once
// Sending one crash folder left by the game monitor: D / "crashes" / <crash id> with
// "report.json" and, unless the report's "dump" is "none", "dump.bin".
#include <atomic>
#include <filesystem>
#include <string>

#include "engine/updates/client.h"

namespace qrn::telemetry {

// True when the service accepted the folder, which is then deleted; false in every other case
// (an invalid folder, a refusal, a transport failure). Never throws. A raised `cancel` abandons
// the upload.
bool submitCrash(const updates::Client& client, const std::filesystem::path& diagnostics,
                 const std::string& crashId, const std::atomic<bool>* cancel = nullptr);

}  // namespace qrn::telemetry
