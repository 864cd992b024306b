/*
 * Assembles the service. The constructor secures the data folder, opens the stores, builds a
 * serving server and a refusal server, puts a connection guard over both, installs the request
 * hooks and registers every route family. bind() then opens the listening socket, and the
 * socket-options hook records that socket in listener_. bind() also fixes origin_. run() hands
 * that socket to the guard, and stop() asks the guard to end serving. Every start failure surfaces
 * as StartError.
 */
#include "service/server/service.h"

#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <system_error>

#include <httplib.h>

#include "service/server/core/connection_guard.h"
#include "service/server/core/private_files.h"
#include "service/server/core/client_address.h"
#include "service/server/social/image_data.h"
#include "service/server/core/router.h"
#include "service/server/social/social_routes.h"
#include "service/server/telemetry/telemetry_routes.h"
#include "service/server/updates/update_routes.h"

namespace oravel::service {
namespace {

// The error_code overload does not throw. A missing path, or one that is not a regular file, gives
// false, which becomes a StartError naming `what` and the path.
void requireReadableFile(const std::filesystem::path& file, const char* what) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw StartError(std::string(what) + " introuvable : " + file.string());
  }
}

// Both TLS files are checked to exist before the SSL server is built, and a server that is_valid()
// rejects is also turned into a StartError. The constructor calls this twice, so the refusal
// server uses the same scheme as the serving one.
std::unique_ptr<httplib::Server> makeServer(const ServiceOptions& options) {
  if (options.plainHttp) return std::make_unique<httplib::Server>();
  requireReadableFile(options.certificate, "Certificat TLS");
  requireReadableFile(options.privateKey, "Clé privée TLS");
  auto server = std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.privateKey.c_str());
  if (!server->is_valid()) {
    throw StartError("Certificat ou clé TLS invalide (illisible, mal formé, ou la clé ne correspond pas au certificat) : " +
                     options.certificate.string() + ", " + options.privateKey.string());
  }
  return server;
}

std::string hostForUrl(const std::string& address) {
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

Service::Service(const ServiceOptions& options) : options_(options) {
  try {
    // The folder is secured before any store opens files in it. Its failure is rethrown as
    // StartError so that main reports it as a start problem.
    securePrivateFolder(options.dataFolder);
  } catch (const std::exception& failure) {
    throw StartError(failure.what());
  }
  context_ = ServiceContext{options.dataFolder, options.bases, options.platform};
  server_ = makeServer(options);
  refusal_ = makeServer(options);
  try {
    // These stores must exist before SocialActions, which is built from references to the account
    // and social stores.
    telemetry_ = std::make_unique<TelemetryStore>(options.dataFolder / "telemetry.sqlite");
    const StoreLocation stores{options.dataFolder, options.database};
    accounts_ = std::make_unique<AccountStore>(stores, options.scryptCost);
    social_ = std::make_unique<SocialStore>(stores);
  } catch (const std::exception& failure) {
    throw StartError(failure.what());
  }

  socialActions_ = std::make_unique<SocialActions>(*accounts_, *social_);

  ConnectionLimits limits;
  // The front carries every client's connections: the per-address cap is its own.
  limits.unlimitedAddress = options.trustedProxy;
  guard_ = std::make_unique<ConnectionGuard>(*server_, *refusal_, limits);
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second service share a busy port.
  server_->set_socket_options([this](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listener_ = socket;
  });
  // The hook first rewrites remote_addr, then refuses an oversized head with 431. Only after that
  // does it record the request for fault mode. Returning Unhandled lets normal routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (!options_.trustedProxy.empty()) {
      // Every per-client limit reads remote_addr: behind the trusted front it becomes the client.
      std::vector<std::string> forwarded;
      // Every X-Forwarded-For header line is collected in order. clientAddress picks the client
      // from them and from the peer address.
      const std::size_t lines = request.get_header_value_count("X-Forwarded-For");
      for (std::size_t i = 0; i < lines; ++i) forwarded.push_back(request.get_header_value("X-Forwarded-For", i));
      const_cast<httplib::Request&>(request).remote_addr =
          clientAddress(request.remote_addr, forwarded, options_.trustedProxy);
    }
    if (!ConnectionGuard::headReceived(request)) {
      withoutLibraryRanges(request);
      answerJson(response, 431, {{"error", "en-têtes de requête trop volumineux"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (faults_) faults_->record(request);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Each route caps its own body; the picture upload is the largest of them.
  server_->set_payload_max_length(std::max(maxCrashPayload, maxImageUploadBody));
  // The handler logs the method, path and message of any exception a handler throws, using a
  // generic text for non-standard types. It then answers with a JSON 500.
  server_->set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                    std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << "quarrion_service : " << request.method << " " << request.path << " : " << error.what() << "\n";
    } catch (...) {
      std::cerr << "quarrion_service : " << request.method << " " << request.path << " : erreur inconnue\n";
    }
    withoutLibraryRanges(request);
    answerJson(response, 500, {{"error", "erreur interne"}});
  });
  // headTooLarge overrides the status with 431 and drops the body. Any still-empty body becomes
  // JSON such as {"error":"HTTP 404"}, while a body a handler already set is kept.
  server_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    withoutLibraryRanges(request);
    if (ConnectionGuard::headTooLarge()) {
      response.status = 431;
      response.body.clear();
    }
    if (response.body.empty()) answerJson(response, response.status, {{"error", "HTTP " + std::to_string(response.status)}});
  });

  // Test routes exist only with --enable-faults. Otherwise faults_ stays null and both routers
  // receive nullptr.
  if (options.enableFaults) {
    faults_ = std::make_unique<FaultMode>();
    faults_->install(*server_);
    addAccountTestRoutes(*server_, *accounts_, accountSettings_);
    addSocialTestRoutes(*server_, *accounts_, *socialActions_);
  }
  Router router(*server_, faults_.get());
  addUpdateRoutes(router, context_);
  addTelemetryRoutes(router, context_, *telemetry_, {}, accounts_.get());
  addAccountRoutes(router, *accounts_, accountSettings_, origin_,
                   [social = social_.get()](const std::string& id) { return social->avatar(id); });
  // A second router on the same server registers the routes that accept picture uploads, with the
  // larger image body cap.
  Router uploads(*server_, faults_.get(), maxImageUploadBody);
  addSocialRoutes(router, uploads, *accounts_, *socialActions_);
  webPages_ = std::make_unique<WebPages>(*accounts_, options.dataFolder, !options.plainHttp, origin_);
  webPages_->addRoutes(router);
}

Service::~Service() = default;

std::string Service::bind() {
  int port = options_.port;
  if (port == 0) {
    port = server_->bind_to_any_port(options_.address);
    if (port < 0) throw StartError("Impossible d’écouter sur " + options_.address + " (adresse invalide ?)");
  } else if (!server_->bind_to_port(options_.address, port)) {
    throw StartError("Impossible d’écouter sur " + options_.address + ":" + std::to_string(port) +
                     " (port déjà utilisé ou adresse invalide)");
  }
  const std::string listening = std::string(options_.plainHttp ? "http" : "https") + "://" +
                                hostForUrl(options_.address) + ":" + std::to_string(port);
  // Links given to players (the device page, mailed confirmations) use the public origin when one
  // is configured (the service behind a front), else the address it listens on.
  origin_ = options_.publicOrigin.empty() ? listening : options_.publicOrigin;
  return listening;
}

// The call is false without serving anything when bind() never stored a socket; otherwise it is
// the guard's serve result.
bool Service::run() { return listener_ >= 0 && guard_->serve(listener_); }

void Service::stop() { guard_->stop(); }

}  // namespace oravel::service
