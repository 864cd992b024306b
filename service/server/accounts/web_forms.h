#pragma once
// Helpers shared by the account web pages: their addresses, reading a posted form (size, type
// and CSRF token checked) and the small pieces of HTML every page repeats.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "service/server/accounts/account_store.h"
#include "service/server/accounts/web_pages.h"

namespace oravel::service::web {

inline constexpr std::size_t maxFormBody = 16384;

// Once an account has this many recent wrong passwords, each attempt on it waits this long before
// the password is checked.
inline constexpr std::size_t slowDownAfter = 5;
inline constexpr std::chrono::milliseconds slowDown{1000};

// accountBase + "/auth/web/" + `rest` ("", "signin", "?mode=terms", …).
std::string pagePath(std::string_view rest);

struct Form {
  httplib::Params fields;
  std::string field(const char* name) const;  // empty when absent
};

// The posted form once its size, type and CSRF token hold; else nothing, after answering the
// error page (413, 415 or 403).
std::optional<Form> readForm(const httplib::Request& request, httplib::Response& response, WebSessions& sessions);

std::string csrfField(const WebVisit& visit);
// A paragraph with `css` class ("error", "notice" or "") and an id the tests can find.
std::string message(std::string_view css, std::string_view text);
// A page holding only a message and a link back to `backPath` with the label `backLabel`.
void answerMessage(httplib::Response& response, int status, std::string_view title, std::string_view css,
                   std::string_view text, const std::string& backPath, std::string_view backLabel);
// The "Trop de tentatives" page (429).
void answerTooMany(httplib::Response& response);

// The signed-in account of the browser session, if any.
std::optional<Account> signedIn(const WebVisit& visit, AccountStore& store);
// A form posted by a signed-in browser session.
struct SignedInForm {
  Form form;
  WebVisit visit;
  Account account;
};
// The posted form and its signed-in account; else nothing, after answering the form's error page
// or, when the session is not signed in, the sign-in page (401) leading back to `next` with
// `expiredText` as its error.
std::optional<SignedInForm> readSignedInForm(const httplib::Request& request, httplib::Response& response,
                                             WebPages::Shared& shared, std::string_view next,
                                             std::string_view expiredText);
// "Connecté en tant que … · Se déconnecter".
std::string signedInBar(const WebVisit& visit, const Account& account);

std::string addressKey(const httplib::Request& request);

// Starts a confirmation of `email` for the account (valid 24 hours) and mails its link.
void mailEmailConfirmation(WebPages::Shared& shared, const Account& account, const std::string& email);

// The pages themselves. `next` is where signing in leads: "device" or "terms". `notice` is HTML
// already escaped (usually from message()).
void showSignIn(httplib::Response& response, int status, const WebVisit& visit, std::string_view next,
                bool createAccount, std::string_view notice);
void showDevicePage(httplib::Response& response, int status, const WebVisit& visit, const Account& account,
                    std::string_view notice);
void showTermsPage(httplib::Response& response, int status, const WebVisit& visit, const Account& account,
                   std::string_view notice);

}  // namespace oravel::service::web
