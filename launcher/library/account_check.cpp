/*
 * Passes the account check on to the online session check and returns its status code unchanged.
 */
#include "launcher/library/account_check.h"

#include "launcher/online/playtest.h"

namespace oravel {

std::int32_t checkAccount(const std::filesystem::path& stateDirectory, const std::string& accountUrl,
                          bool allowLocalHttp) {
  return qrn::online::checkSession(stateDirectory, accountUrl, allowLocalHttp);
}

}  // namespace oravel
