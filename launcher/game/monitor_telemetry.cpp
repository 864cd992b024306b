/*
 * Builds the three telemetry hooks for an allowed session. Each call to a hook creates what it
 * needs at that moment: a Reporter for the launch record, the diagnostics directory lookup, or a
 * detached flush process.
 */
#include "launcher/game/monitor_telemetry.h"

#include "launcher/telemetry/background_flush.h"
#include "launcher/telemetry/diagnostics.h"
#include "launcher/telemetry/reporter.h"
#include "platform/platform_name.h"
#include "platform/user_folders.h"

namespace qrn::launcher {

MonitorTelemetry monitorTelemetry(updates::Client& client, const MonitorSession& session,
                                  const online::PlaytestAccess& access) {
  MonitorTelemetry hooks;
  // The client is captured by reference, which is why it must outlive the hooks. session and
  // access are copied into the lambda.
  hooks.recordLaunch = [&client, session, access] {
    telemetry::Reporter reporter(client, session.accountUrl, session.allowLocalHttp);
    return reporter.launch(access, session.commit, session.statistics);
  };
  // The root is copied when the hooks are built, so later changes to the client do not move the
  // diagnostics directory.
  hooks.diagnosticsDirectory = [root = client.root, access] {
    return telemetry::diagnosticsDirectory(root, access);
  };
  // The launcher executable this monitor runs from does the flush, detached.
  hooks.flushInBackground = [root = client.root, url = client.url, session] {
    // The flush program is the "quarrion_launcher" executable in the running executable's own
    // folder. It is given the state root, the game URL, the account URL and the local-HTTP
    // permission.
    telemetry::flushInBackground(
        oravel::platform::executableFolder() / oravel::platform::executableName("quarrion_launcher"), root, url,
        session.accountUrl, session.allowLocalHttp);
  };
  return hooks;
}

}  // namespace qrn::launcher
