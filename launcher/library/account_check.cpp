#include "launcher/library/account_check.h"

namespace oravel {

// The account client that asks the service about this device's session is not part of the
// launcher yet. Until it is, the check reports that it could not be made (2): the second game is
// never let through on an unverified account, and nothing is sent anywhere.
std::int32_t checkAccount(const std::filesystem::path&, const std::string&, bool) { return 2; }

}  // namespace oravel
