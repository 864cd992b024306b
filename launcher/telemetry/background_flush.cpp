#include "launcher/telemetry/background_flush.h"

#include "platform/process.h"
#include "platform/utf8_path.h"

namespace qrn::telemetry {

void flushInBackground(const std::filesystem::path& executable, const std::filesystem::path& stateRoot,
                       const std::string& url, const std::string& accountUrl, bool allowLocal) {
  try {
    if (!std::filesystem::is_regular_file(executable)) return;
    oravel::platform::ProcessStart request;
    request.executable = executable;
    request.arguments = {oravel::utf8(executable), "--telemetry-flush", "--state", oravel::utf8(stateRoot),
                         "--url", url, "--account-url", accountUrl};
    if (allowLocal) request.arguments.push_back("--allow-local-http");
    request.inheritStandardHandles = false;
    request.newSession = true;
    oravel::platform::Process::start(request);  // released at once: the flush goes on by itself
  } catch (const std::exception&) {
    // A flush that cannot start leaves the queue for the next one.
  }
}

}  // namespace qrn::telemetry
