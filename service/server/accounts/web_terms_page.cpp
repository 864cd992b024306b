/*
 * Serves the agreement page and the e-mail confirmation page. showTermsPage renders the agreement
 * with an accept form only while the account's accepted revision differs from the current one.
 * addTermsAndEmailPages registers the routes, which take the visit and form checks from the shared
 * WebSessions and record acceptance or confirmation in the shared store.
 */
#include <chrono>

#include "service/server/accounts/agreement.h"
#include "service/server/accounts/account_request.h"
#include "service/server/accounts/html_page.h"
#include "service/server/accounts/web_forms.h"

namespace oravel::service {
namespace web {

void showTermsPage(httplib::Response& response, int status, const WebVisit& visit, const Account& account,
                   std::string_view notice) {
  std::string body = signedInBar(visit, account);
  body += notice;
  body += "<pre id=\"agreement\">" + escapeHtml(agreementText()) + "</pre>";
  body += "<p>Version : <span id=\"revision\" class=\"code\">" + escapeHtml(agreementRevision()) + "</span></p>";
  // Once the stored revision matches, a notice replaces the form, so this page offers no way to
  // accept the same version twice.
  if (account.revision == agreementRevision()) {
    body += message("notice", "Vous avez accepté la version en vigueur de l’accord.");
  } else {
    body += "<form method=\"post\" action=\"" + escapeHtml(pagePath("terms")) + "\">" + csrfField(visit) +
            "<input type=\"hidden\" name=\"revision\" value=\"" + escapeHtml(agreementRevision()) + "\">"
            "<button type=\"submit\" id=\"accept\">J’accepte l’accord</button></form>";
  }
  // Independent of acceptance: an account awaiting invitation sees this whether or not the form is
  // shown.
  if (account.playtest == "invitation_required") {
    body += "<p class=\"notice\">Votre compte n’est pas encore invité au test fermé : l’accord accepté vaudra dès "
            "votre invitation.</p>";
  }
  answerPage(response, status, "Accord d’utilisation", body);
}

}  // namespace web

namespace {

using namespace web;

// The mail's token goes back escaped in a hidden field beside the visit's CSRF field, so the POST
// carries both.
void showVerifyForm(httplib::Response& response, int status, const WebVisit& visit, const std::string& token,
                    std::string_view notice) {
  answerPage(response, status, "Confirmer l’adresse e-mail",
             std::string(notice) + "<form method=\"post\" action=\"" + escapeHtml(pagePath("verify")) + "\">" +
                 csrfField(visit) + "<input type=\"hidden\" name=\"token\" value=\"" + escapeHtml(token) +
                 "\"><p>Confirmez l’adresse e-mail de votre compte Oravel Games.</p>"
                 "<button type=\"submit\" id=\"confirm\">Confirmer mon adresse</button></form>");
}

}  // namespace

void addTermsAndEmailPages(Router& router, WebPages::Shared& shared) {
  router.post(regexEscape(pagePath("terms")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                        const BodyFaults&) {
    const auto post = readSignedInForm(request, response, shared, "terms",
                                       "Votre session a pris fin. Reconnectez-vous pour accepter l’accord.");
    // When the helper yields nothing, this handler writes nothing more.
    if (!post) return;
    const auto& [form, visit, account] = *post;
    // The form names the version it showed: a text changed meanwhile is shown again, not accepted unseen.
    if (form.field("revision") != agreementRevision()) {
      // The page comes back with status 409, showing the current text and revision for a fresh
      // acceptance.
      return showTermsPage(response, 409, visit, account,
                           message("error", "L’accord a changé depuis l’affichage de la page. Relisez-le."));
    }
    shared.store.acceptAgreement(account.id, agreementRevision());
    // Success redirects rather than rendering, so reloading the result page does not post the form
    // again.
    redirectTo(response, pagePath("?mode=terms"));
  });

  // The link of the confirmation mail shows a button; only the posted form spends the token, so
  // a mail client that fetches links ahead does not confirm anything.
  router.get(regexEscape(pagePath("verify")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                        const BodyFaults&) {
    // visit sets a new signed-out cookie when the browser has none, so the CSRF field rendered
    // here matches the cookie the POST will carry.
    const WebVisit visit = shared.sessions.visit(request, response);
    showVerifyForm(response, 200, visit, request.get_param_value("token"), "");
  });

  router.post(regexEscape(pagePath("verify")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                         const BodyFaults&) {
    const auto form = readForm(request, response, shared.sessions);
    if (!form) return;
    // Failures count per client address; the "email:" prefix keeps these keys apart from other key
    // forms in the same table.
    const std::string addressKey = "email:" + web::addressKey(request);
    // A blocked address is refused before the token is looked up at all.
    if (shared.addressFailures.blocked(addressKey)) return answerTooMany(response);
    if (!shared.store.verifyEmail(form->field("token"), nowSeconds())) {
      // Only failed attempts count toward the block; a success leaves the count unchanged.
      shared.addressFailures.fail(addressKey);
      return answerMessage(response, 400, "Lien invalide", "error",
                           "Ce lien de confirmation est inconnu, déjà utilisé ou expiré.", pagePath("?flow=device"),
                           "Revenir à l’accueil");
    }
    answerMessage(response, 200, "Adresse confirmée", "notice", "Votre adresse e-mail est confirmée.",
                  pagePath("?flow=device"), "Revenir à l’accueil");
  });
}

}  // namespace oravel::service
