#pragma once
// The account web pages below "/quarrion-api/v1/auth/web/", which work without scripts: signing
// in or creating an account, authorising (or refusing) a device by the code the launcher shows,
// accepting the closed-test agreement and confirming an e-mail address. Every form carries the
// browser session's CSRF token; wrong passwords and wrong codes are counted per account and per
// client address and refused with 429 past the limit.
#include <filesystem>
#include <memory>
#include <string>

#include "service/server/accounts/account_store.h"
#include "service/server/accounts/email_outbox.h"
#include "service/server/core/rate_limit.h"
#include "service/server/core/router.h"
#include "service/server/accounts/web_session.h"

namespace oravel::service {

struct WebLimits {
  std::size_t perAccount = 5;            // failures of one signed-in player's codes
  std::size_t perAccountAndAddress = 5;  // wrong passwords for one account from one address
  std::size_t perAddress = 20;           // failures from one client address
  std::chrono::seconds window{900};
  std::size_t accountsPerAddress = 10;   // accounts created from one address
  std::chrono::seconds accountCreationWindow{3600};
};

class WebPages {
 public:
  // `origin` is the service's public origin ("https://host:port"), read when a link is mailed;
  // it must outlive the pages. Mails go to <dataFolder>/outbox.jsonl.
  WebPages(AccountStore& store, const std::filesystem::path& dataFolder, bool secure, const std::string& origin,
           WebLimits limits = {});

  void addRoutes(Router& router);

  // What the page handlers share (web_pages.cpp, web_device_page.cpp, web_terms_page.cpp).
  struct Shared {
    AccountStore& store;
    WebSessions sessions;
    RateLimit accountFailures;  // wrong passwords of an account (a slow-down past a few), wrong codes
    RateLimit addressFailures;
    RateLimit pairFailures;      // wrong passwords per account and address
    RateLimit accountCreations;  // per address
    EmailOutbox outbox;
    const std::string& origin;
  };

 private:
  std::unique_ptr<Shared> shared_;
};

void addSignInPages(Router& router, WebPages::Shared& shared);
void addDevicePage(Router& router, WebPages::Shared& shared);
void addTermsAndEmailPages(Router& router, WebPages::Shared& shared);

}  // namespace oravel::service
