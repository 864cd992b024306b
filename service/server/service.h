#pragma once
// The whole service: one HTTP(S) server with the route families registered on it.
#include <memory>
#include <stdexcept>
#include <string>

#include "service/server/accounts/account_routes.h"
#include "service/server/accounts/account_store.h"
#include "service/server/core/fault_mode.h"
#include "service/server/core/service_context.h"
#include "service/server/service_options.h"
#include "service/server/social/social_actions.h"
#include "service/server/social/social_store.h"
#include "service/server/telemetry/telemetry_store.h"
#include "service/server/accounts/web_pages.h"

namespace httplib {
class Server;
}

namespace oravel::service {

class ConnectionGuard;

// A problem that stops the service from starting, with a message for the operator.
class StartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Service {
 public:
  // Checks the data folder and the certificate, opens the telemetry and account stores and
  // registers the routes; throws StartError.
  explicit Service(const ServiceOptions& options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the listening socket and returns the origin ("https://127.0.0.1:43817"); throws StartError.
  std::string bind();
  // Serves until stop(); false when serving failed.
  bool run();
  // May be called from any thread.
  void stop();

 private:
  ServiceOptions options_;
  ServiceContext context_;
  std::unique_ptr<TelemetryStore> telemetry_;
  std::unique_ptr<AccountStore> accounts_;
  AccountSettings accountSettings_;
  std::unique_ptr<SocialStore> social_;
  std::unique_ptr<SocialActions> socialActions_;
  std::string origin_;  // the public origin, set by bind() before any request: links to the account pages
  std::unique_ptr<WebPages> webPages_;
  std::unique_ptr<FaultMode> faults_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<httplib::Server> refusal_;  // answers 503 when every worker is busy
  std::unique_ptr<ConnectionGuard> guard_;
  int listener_ = -1;  // the socket bind() made
};

}  // namespace oravel::service
