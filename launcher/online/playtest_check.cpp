// The account check of command-line modes, the monitor and the telemetry flush. This build has no
// signed-in account yet (device sign-in is not part of it), so no account may send or play.
#include "launcher/online/playtest.h"

namespace qrn::online {

PlaytestAccess checkPlaytestAccess(const std::filesystem::path&, const std::string&, bool) {
  return PlaytestAccess{PlaytestStatus::signInRequired, {}, {}};
}

}  // namespace qrn::online
