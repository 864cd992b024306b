#pragma once
// The account service below "/quarrion-api/v1": device sign-in, session renewal, "/me",
// "/friends", "/challenges" and sign-out. Every request of a session proves the device's key.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <httplib.h>

#include "service/server/accounts/account_request.h"
#include "service/server/accounts/account_store.h"
#include "service/server/core/router.h"

namespace oravel::service {

// What the test controls may change while the service runs.
struct AccountSettings {
  std::atomic<std::int64_t> tokenLifetime{3600};  // seconds an access token lives
  std::atomic<std::int64_t> deviceLoginLifetime{600};  // seconds a device sign-in waits for its code
};

// The image id of an account's avatar, empty when none.
using AvatarLookup = std::function<std::string(const std::string& accountId)>;

// Device sign-ins one client address may start within the window (429 "slow_down" beyond).
inline constexpr std::size_t deviceSignInsPerAddress = 60;
inline constexpr std::chrono::seconds deviceSignInWindow{600};

// `publicOrigin` ("https://host:port", set before the first request and outliving the routes) is
// where the device page the launcher opens is reached.
void addAccountRoutes(Router& router, AccountStore& store, AccountSettings& settings, const std::string& publicOrigin,
                      AvatarLookup avatarOf = {});

// The page the player opens to authorise a device: below the base, so that the launcher can check
// it belongs to the service it talks to. It carries a query so that the launcher can add
// "&mode=register"; it never carries the user code, which the player types.
inline constexpr const char* devicePagePath = "/auth/web/?flow=device";

// Fault mode only: create accounts, approve or deny a user code, set the playtest status, the
// token lifetime and the device sign-in lifetime, so that tests reach every state without a browser.
void addAccountTestRoutes(httplib::Server& server, AccountStore& store, AccountSettings& settings);

}  // namespace oravel::service
