#pragma once
// The telemetry of one monitored session of an allowed account: its launch record, its crash
// folders and the flush that sends them once the game has ended.
#include "engine/updates/client.h"
#include "launcher/game/monitor.h"
#include "launcher/online/playtest.h"

namespace qrn::launcher {

// `client` must outlive the result.
MonitorTelemetry monitorTelemetry(updates::Client& client, const MonitorSession& session,
                                  const online::PlaytestAccess& access);

}  // namespace qrn::launcher
