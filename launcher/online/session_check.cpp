// The blocking account checks of the command-line run, the game monitor, the telemetry flush and
// the library's account verification.
#include <exception>
#include <optional>

#include "launcher/online/playtest.h"
#include "launcher/online/session_fetch.h"

namespace qrn::online {

Reply fetchSession(const std::filesystem::path& stateDirectory, const std::string& baseUrl, bool allowLocal) {
  // The destructor stops the worker (a request in flight still ends on its own time-outs).
  Client client(stateDirectory / "online" / "session.json", baseUrl, allowLocal);
  if (!client.flush(sessionWaitMilliseconds)) return Reply{};
  for (auto& reply : client.take()) {
    if (reply.key == "me") return std::move(reply);
  }
  return Reply{"me", nullptr, "", 401, ""};
}

PlaytestAccess checkPlaytestAccess(const std::filesystem::path& stateDirectory, const std::string& baseUrl,
                                   bool allowLocal) {
  try {
    const Reply reply = fetchSession(stateDirectory, baseUrl, allowLocal);
    if (reply.status == 401) return PlaytestAccess{PlaytestStatus::signInRequired, {}, {}};
    if (reply.status == 200) return playtestAccess(reply.body);
  } catch (const std::exception&) {
    // an unaccepted base URL or a client that could not start: the check is unavailable
  }
  return PlaytestAccess{PlaytestStatus::unavailable, {}, {}};
}

std::int32_t checkSession(const std::filesystem::path& stateDirectory, const std::string& baseUrl, bool allowLocal) {
  try {
    const Reply reply = fetchSession(stateDirectory, baseUrl, allowLocal);
    if (reply.status == 401) return sessionSignedOut;
    const auto& me = reply.body;
    if (reply.status != 200 || !me.is_object() || !me.contains("user")) return sessionCheckFailed;
    const auto flag = [&](const char* name) -> std::optional<bool> {
      const auto found = me.find(name);
      if (found == me.end()) return false;
      if (!found->is_boolean()) return std::nullopt;
      return found->get<bool>();
    };
    const auto bound = flag("deviceBound");
    const auto verified = flag("emailVerified");
    if (!bound || !verified) return sessionCheckFailed;
    if (!*bound) return sessionSignedOut;
    return *verified ? sessionVerified : sessionEmailUnverified;
  } catch (const std::exception&) {
    return sessionCheckFailed;
  }
}

}  // namespace qrn::online
