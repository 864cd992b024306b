/*
 * Implements the helpers shared by the account web pages, along with the sign-in, registration and
 * sign-out routes. WebPages builds one Shared state (store, browser sessions, four failure
 * limiters and the outbox), and every route lambda it adds holds a reference to that state. Every
 * posted form first passes readForm, which checks size, type and CSRF token, and signed-in forms
 * also pass readSignedInForm. Sessions and limiters are kept in the account store, so all service
 * processes on that store share them.
 */
#include "service/server/accounts/web_pages.h"

#include <thread>

#include "service/server/core/private_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "service/server/accounts/account_routes.h"
#include "service/server/accounts/account_request.h"
#include "service/server/accounts/html_page.h"
#include "service/server/accounts/web_forms.h"

namespace oravel::service {
namespace web {

std::string pagePath(std::string_view rest) { return std::string(accountBase) + "/auth/web/" + std::string(rest); }

std::string Form::field(const char* name) const {
  // httplib::Params is a multimap, so when a field is posted twice, find returns one of its
  // values.
  const auto found = fields.find(name);
  return found != fields.end() ? found->second : std::string();
}

std::optional<Form> readForm(const httplib::Request& request, httplib::Response& response, WebSessions& sessions) {
  // The checks run in this order, and each one answers its own page and stops: size (413), then
  // type (415), then CSRF (403). An oversized body is therefore never parsed.
  if (request.body.size() > maxFormBody) {
    answerMessage(response, 413, "Formulaire trop volumineux", "error", "Le formulaire envoyé est trop volumineux.",
                  pagePath(""), "Revenir à l’accueil");
    return std::nullopt;
  }
  // This is a prefix test, so a type with parameters such as "; charset=UTF-8" still passes.
  if (!request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    answerMessage(response, 415, "Formulaire invalide", "error", "Le formulaire envoyé est illisible.", pagePath(""),
                  "Revenir à l’accueil");
    return std::nullopt;
  }
  Form form;
  httplib::detail::parse_query_text(request.body, form.fields);
  // The posted csrf value is checked by the sessions against this request; an absent field is
  // passed as an empty string.
  if (!sessions.formHolds(request, form.field("csrf"))) {
    answerMessage(response, 403, "Formulaire expiré", "error",
                  "Ce formulaire a expiré ou ne vient pas de cette page. Rechargez la page et recommencez.",
                  pagePath(""), "Recommencer");
    return std::nullopt;
  }
  return form;
}

std::string csrfField(const WebVisit& visit) {
  // Escaped because the value sits inside a quoted attribute.
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + escapeHtml(visit.csrf) + "\">";
}

std::string message(std::string_view css, std::string_view text) {
  return "<p id=\"message\" class=\"" + escapeHtml(css) + "\">" + escapeHtml(text) + "</p>";
}

void answerMessage(httplib::Response& response, int status, std::string_view title, std::string_view css,
                   std::string_view text, const std::string& backPath, std::string_view backLabel) {
  answerPage(response, status, title,
             message(css, text) + "<p><a id=\"back\" href=\"" + escapeHtml(backPath) + "\">" + escapeHtml(backLabel) +
                 "</a></p>");
}

void answerTooMany(httplib::Response& response) {
  // 900 seconds, or fifteen minutes, for clients that read the header; the page itself gives no
  // exact time.
  response.set_header("Retry-After", "900");
  answerMessage(response, 429, "Trop de tentatives", "error",
                "Trop de tentatives infructueuses. Réessayez dans quelques minutes.", pagePath(""),
                "Revenir à l’accueil");
}

std::optional<Account> signedIn(const WebVisit& visit, AccountStore& store) {
  // A session with no account id counts as signed out, and the store is not asked.
  if (visit.accountId.empty()) return std::nullopt;
  return store.account(visit.accountId);
}

std::optional<SignedInForm> readSignedInForm(const httplib::Request& request, httplib::Response& response,
                                             WebPages::Shared& shared, std::string_view next,
                                             std::string_view expiredText) {
  // The form is checked before the session is read, so an expired or foreign form gets a 403, not
  // the sign-in page.
  auto form = readForm(request, response, shared.sessions);
  if (!form) return std::nullopt;
  WebVisit visit = shared.sessions.visit(request, response);
  auto account = signedIn(visit, shared.store);
  if (!account) {
    // The sign-in page keeps `next`, so signing in leads back to the page whose form failed.
    showSignIn(response, 401, visit, next, false, message("error", expiredText));
    return std::nullopt;
  }
  return SignedInForm{std::move(*form), std::move(visit), std::move(*account)};
}

std::string signedInBar(const WebVisit& visit, const Account& account) {
  return "<form method=\"post\" action=\"" + escapeHtml(pagePath("signout")) + "\"><p>Connecté en tant que <strong id=\"account\">" +
         escapeHtml(account.username) + "</strong>. " + csrfField(visit) +
         "<button type=\"submit\" id=\"signout\" class=\"secondary\">Se déconnecter</button></p></form>";
}

std::string addressKey(const httplib::Request& request) { return "address:" + request.remote_addr; }

void showSignIn(httplib::Response& response, int status, const WebVisit& visit, std::string_view next,
                bool createAccount, std::string_view notice) {
  // Carried through the post, so signing in or registering leads back to the same page.
  const std::string nextField = "<input type=\"hidden\" name=\"next\" value=\"" + escapeHtml(next) + "\">";
  // "terms" links back to the terms entry, and any other value links to the device entry.
  const std::string otherMode = next == "terms" ? "?mode=terms" : "?flow=device";
  std::string body(notice);
  if (createAccount) {
    // The browser limits mirror validUsername, validEmail and the password length check, but the
    // register route checks everything again on the server.
    body += "<p>Créez votre compte Oravel Games pour jouer et retrouver vos amis.</p>"
            "<form method=\"post\" action=\"" + escapeHtml(pagePath("register")) + "\">" + csrfField(visit) + nextField +
            "<label for=\"username\">Pseudonyme</label>"
            "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" required "
            "minlength=\"3\" maxlength=\"24\">"
            "<label for=\"email\">Adresse e-mail</label>"
            "<input type=\"email\" id=\"email\" name=\"email\" autocomplete=\"email\" required maxlength=\"254\">"
            "<label for=\"password\">Mot de passe (8 caractères au moins)</label>"
            "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"new-password\" required "
            "minlength=\"8\" maxlength=\"256\">"
            "<button type=\"submit\" id=\"submit\">Créer le compte</button></form>"
            "<p>Déjà un compte ? <a id=\"other-mode\" href=\"" + escapeHtml(pagePath(otherMode)) + "\">Se connecter</a></p>";
  } else {
    // The sign-in form. Its register link appends "&mode=register" to the same entry query, for
    // example "?flow=device&mode=register".
    body += "<form method=\"post\" action=\"" + escapeHtml(pagePath("signin")) + "\">" + csrfField(visit) + nextField +
            "<label for=\"username\">Pseudonyme</label>"
            "<input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" required>"
            "<label for=\"password\">Mot de passe</label>"
            "<input type=\"password\" id=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
            "<button type=\"submit\" id=\"submit\">Se connecter</button></form>"
            "<p>Pas encore de compte ? <a id=\"other-mode\" href=\"" + escapeHtml(pagePath(otherMode + "&mode=register")) +
            "\">Créer un compte</a></p>";
  }
  answerPage(response, status, createAccount ? "Créer un compte" : "Connexion", body);
}

}  // namespace web

namespace {

using namespace web;

// Usernames that differ only in ASCII case, such as "Alice" and "alice", share one failure count.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Where signing in leads; anything unknown leads to the device page.
std::string nextOf(const std::string& requested) { return requested == "terms" ? "terms" : "device"; }

std::string afterSignIn(const std::string& next) { return pagePath(next == "terms" ? "?mode=terms" : "?flow=device"); }

bool validUsername(const std::string& name) {
  // 3 to 24 bytes, each one a letter or digit for isalnum, or '_', '-' or '.'; "ab" and "a b c"
  // both fail.
  return name.size() >= 3 && name.size() <= 24 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '_' || c == '-' || c == '.';
         });
}

bool validEmail(const std::string& email) {
  const std::size_t at = email.find('@');
  // Requires exactly one '@' with something on both sides, at most 254 bytes, and no space,
  // control byte or DEL. "a@b" passes, while "@b", "a@" and "a@b@c" fail; bytes above 0x7f are
  // allowed.
  return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos &&
         std::none_of(email.begin(), email.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace

// The sessions are given pagePath("") without its trailing slash, plus the store's shared secret
// named "web-forms", built with a local secret from web-forms.key in the data folder.
WebPages::WebPages(AccountStore& store, const std::filesystem::path& dataFolder, bool secure, const std::string& origin,
                   WebLimits limits)
    : shared_(new Shared{store,
                         WebSessions(pagePath("").substr(0, pagePath("").size() - 1), secure,
                                     store.sharedSecret("web-forms", privateSecret(dataFolder / "web-forms.key", 32))),
                         RateLimit(limits.perAccount, limits.window), RateLimit(limits.perAddress, limits.window),
                         RateLimit(limits.perAccountAndAddress, limits.window),
                         RateLimit(limits.accountsPerAddress, limits.accountCreationWindow),
                         EmailOutbox(dataFolder / "outbox.jsonl"), origin}) {
  // Kept in the store: every service process on it knows the same browsers and failures.
  shared_->sessions.keepIn(store);
  shared_->accountFailures.shareThrough(store, "web-account");
  shared_->addressFailures.shareThrough(store, "web-address");
  shared_->pairFailures.shareThrough(store, "web-account-address");
  shared_->accountCreations.shareThrough(store, "account-creations");
}

void WebPages::addRoutes(Router& router) {
  addSignInPages(router, *shared_);
  addDevicePage(router, *shared_);
  addTermsAndEmailPages(router, *shared_);
}

void addSignInPages(Router& router, WebPages::Shared& shared) {
  // The entry: "?flow=device" (the launcher's page, "&mode=register" to create an account) or "?mode=terms".
  router.get(regexEscape(pagePath("")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                  const BodyFaults&) {
    // The visit is read first, so even the sign-in page carries a CSRF token for its form.
    const WebVisit visit = shared.sessions.visit(request, response);
    const std::string mode = request.get_param_value("mode");
    // Any mode but "terms", including "register" or none at all, leads to the device page once
    // signed in. With nobody signed in, only "register" shows the registration form.
    const std::string next = mode == "terms" ? "terms" : "device";
    const auto account = signedIn(visit, shared.store);
    if (!account) return showSignIn(response, 200, visit, next, mode == "register", "");
    if (next == "terms") return showTermsPage(response, 200, visit, *account, "");
    showDevicePage(response, 200, visit, *account, "");
  });

  router.post(regexEscape(pagePath("signin")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                         const BodyFaults&) {
    const auto form = readForm(request, response, shared.sessions);
    if (!form) return;
    const std::string next = nextOf(form->field("next"));
    const std::string username = form->field("username");
    const std::string accountKey = "password:" + lowerCase(username);
    const std::string addressKey = "password:" + web::addressKey(request);
    const std::string pairKey = accountKey + "\n" + web::addressKey(request);
    // Failures from this address (for this account, or for any) refuse it; failures of the account
    // from elsewhere only slow every attempt down, so that the owner, from an address without
    // failures, still signs in while someone guesses the password.
    if (shared.pairFailures.blocked(pairKey) || shared.addressFailures.blocked(addressKey)) {
      return answerTooMany(response);
    }
    // Once the account has at least 5 recent failures, each attempt waits before the password is
    // checked; the one-second sleep holds this request's thread.
    if (shared.accountFailures.failures(accountKey) >= web::slowDownAfter) std::this_thread::sleep_for(web::slowDown);
    const auto account = shared.store.signIn(username, form->field("password"));
    if (!account) {
      // A wrong password counts against all three keys.
      shared.accountFailures.fail(accountKey);
      shared.addressFailures.fail(addressKey);
      shared.pairFailures.fail(pairKey);
      // The visit is read here only on failure, because success restarts the session instead.
      const WebVisit visit = shared.sessions.visit(request, response);
      return showSignIn(response, 401, visit, next, false, message("error", "Pseudonyme ou mot de passe incorrect."));
    }
    // Only the pair count is cleared; the account and address counts keep their earlier failures.
    shared.pairFailures.clear(pairKey);
    // The session is restarted and bound to the account before the 303, so the next page loads
    // signed in.
    shared.sessions.restart(request, response, account->id);
    redirectTo(response, afterSignIn(next));
  });

  router.post(regexEscape(pagePath("register")), [&shared](const httplib::Request& request,
                                                           httplib::Response& response, const BodyFaults&) {
    const auto form = readForm(request, response, shared.sessions);
    if (!form) return;
    const WebVisit visit = shared.sessions.visit(request, response);
    const std::string next = nextOf(form->field("next"));
    const std::string username = form->field("username");
    const std::string email = form->field("email");
    const std::string password = form->field("password");
    std::string problem;
    // Validation runs before the creation limiter, so a rejected form costs no creation.
    if (!validUsername(username)) {
      problem = "Le pseudonyme doit compter de 3 à 24 caractères : lettres, chiffres, « _ », « - » ou « . ».";
    } else if (!validEmail(email)) {
      problem = "Adresse e-mail invalide.";
    } else if (password.size() < 8 || password.size() > 256) {
      problem = "Le mot de passe doit compter de 8 à 256 caractères.";
    }
    if (!problem.empty()) return showSignIn(response, 400, visit, next, true, message("error", problem));
    // Each account costs a slow password hash and a row: one address makes a few an hour.
    const std::string creationKey = "register:" + web::addressKey(request);
    if (shared.accountCreations.blocked(creationKey)) return answerTooMany(response);
    // Counted before the account is created, so a taken username still uses up one of the
    // address's creations.
    shared.accountCreations.fail(creationKey);
    const auto account = shared.store.createAccount(username, password, false);
    if (!account) {
      return showSignIn(response, 409, visit, next, true, message("error", "Ce pseudonyme est déjà pris."));
    }
    // The posted address is sent a confirmation link only after the account exists.
    mailEmailConfirmation(shared, *account, email);
    shared.sessions.restart(request, response, account->id);
    redirectTo(response, afterSignIn(next));
  });

  router.post(regexEscape(pagePath("signout")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                          const BodyFaults&) {
    if (!readForm(request, response, shared.sessions)) return;
    // Needs a form that passes readForm; the empty account id leaves the restarted session signed
    // out.
    shared.sessions.restart(request, response, "");
    redirectTo(response, pagePath("?flow=device"));
  });
}

}  // namespace oravel::service
