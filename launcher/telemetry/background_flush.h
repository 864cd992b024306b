#pragma once
// The telemetry flush that outlives its starter: the launcher executable in "--telemetry-flush"
// mode, detached, so that a game monitor can end at once after a game.
#include <filesystem>
#include <string>

namespace qrn::telemetry {

// Starts `executable` (when it is an existing regular file) with "--telemetry-flush", "--state",
// "--url", "--account-url" (and "--allow-local-http" when allowLocal), in a session of its own with
// its standard streams on /dev/null. Nothing waits for it and no failure is reported.
void flushInBackground(const std::filesystem::path& executable, const std::filesystem::path& stateRoot,
                       const std::string& url, const std::string& accountUrl, bool allowLocal);

}  // namespace qrn::telemetry
