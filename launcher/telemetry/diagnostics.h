#pragma once
// Where the diagnostics of one playtest account live, and whether the player shares performance
// statistics.
#include <filesystem>

#include "launcher/online/playtest.h"

namespace qrn::telemetry {

// stateRoot / "telemetry/playtest" / sha256(user + "/" + revision) for an allowed account; empty
// when the account is not allowed or a folder on the way is a symbolic link. Creates nothing.
std::filesystem::path diagnosticsDirectory(const std::filesystem::path& stateRoot,
                                           const online::PlaytestAccess& access);

// The "shareStatistics" choice of "launcher/preferences.json": a missing file or member shares,
// anything doubtful (a link, an unreadable or malformed document, a non-boolean) does not.
bool sharePerformance(const std::filesystem::path& stateRoot);

}  // namespace qrn::telemetry
