/*
 * Serves the signed-in page where a player approves or refuses a launcher's login code, and the
 * form that resends the e-mail confirmation. Both posted forms go through readSignedInForm, so a
 * form or session failure is answered before any handler logic runs. Both then check the shared
 * failure limiters before they touch the store. The device page is also rebuilt here with notices
 * and errors. mailEmailConfirmation starts a confirmation token and mails its link.
 */
#include <algorithm>
#include <cctype>
#include <chrono>

#include "service/server/accounts/account_request.h"
#include "service/server/accounts/html_page.h"
#include "service/server/accounts/web_forms.h"

namespace oravel::service {
namespace web {

std::string emailReminder(const WebVisit& visit, const Account& account) {
  // Returns nothing for a confirmed address, so the warning and its resend form appear only while
  // confirmation is pending.
  if (account.emailVerified) return "";
  return "<p class=\"warning\" id=\"email-warning\">Adresse e-mail non confirmée : ouvrez le lien du message que "
         "nous vous avons envoyé.</p>"
         "<form method=\"post\" action=\"" + escapeHtml(pagePath("resend")) + "\">" + csrfField(visit) +
         "<button type=\"submit\" id=\"resend\" class=\"secondary\">Renvoyer le message de confirmation</button>"
         "</form>";
}

void mailEmailConfirmation(WebPages::Shared& shared, const Account& account, const std::string& email) {
  // 86400 seconds is the 24 hours that the message promises.
  const std::string token = shared.store.beginEmailVerification(account.id, email, nowSeconds(), 86400);
  // The token is put into the link unchanged, after the service origin, so the link opens this
  // service's verify page.
  const std::string link = shared.origin + pagePath("verify?token=" + token);
  shared.outbox.send(email, "Confirmez votre adresse e-mail",
                     "Bonjour " + account.username + ",\n\nConfirmez votre adresse e-mail pour votre compte Oravel "
                     "Games en ouvrant ce lien dans les 24 heures :\n" + link + "\n",
                     link);
}

void showDevicePage(httplib::Response& response, int status, const WebVisit& visit, const Account& account,
                    std::string_view notice) {
  std::string body = signedInBar(visit, account);
  body += notice;
  body += "<form method=\"post\" action=\"" + escapeHtml(pagePath("device")) + "\">" + csrfField(visit) +
          "<label for=\"code\">Code affiché dans le lanceur</label>"
          "<input type=\"text\" id=\"code\" name=\"code\" class=\"code\" autocomplete=\"off\" autocapitalize=\"characters\" "
          "spellcheck=\"false\" maxlength=\"16\" placeholder=\"ABCD-EFGH\" required autofocus>"
          "<p>N’autorisez que l’appareil sur lequel vous venez de demander la connexion.</p>"
          "<button type=\"submit\" id=\"approve\" name=\"decision\" value=\"approve\">Autoriser cet appareil</button>"
          "<button type=\"submit\" id=\"deny\" name=\"decision\" value=\"deny\" class=\"secondary\">Refuser</button>"
          "</form>";
  body += emailReminder(visit, account);
  body += "<p><a id=\"terms\" href=\"" + escapeHtml(pagePath("?mode=terms")) + "\">Accord d’utilisation du test</a></p>";
  answerPage(response, status, "Connexion d’un appareil", body);
}

}  // namespace web

namespace {

using namespace web;

// "abcd efgh", "ABCD-EFGH", "abcdefgh" → "ABCD-EFGH"; nothing for anything that cannot be a code.
std::optional<std::string> normalisedCode(const std::string& typed) {
  // Spaces and hyphens are dropped wherever they appear, and any other non-letter or a ninth
  // letter rejects the input at once. "ab-cd efgh" becomes "ABCD-EFGH", "abcd-efgh-i" is rejected
  // at "i" and "abc1efgh" is rejected at "1".
  std::string letters;
  for (const unsigned char c : typed) {
    if (c == ' ' || c == '-') continue;
    if (!std::isalpha(c) || letters.size() == 8) return std::nullopt;
    letters += static_cast<char>(std::toupper(c));
  }
  // Fewer than eight letters, an empty field included, is also rejected.
  if (letters.size() != 8) return std::nullopt;
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

}  // namespace

void addDevicePage(Router& router, WebPages::Shared& shared) {
  // Another confirmation message, limited like the other forms: each one sent counts against the
  // account and the address.
  router.post(regexEscape(pagePath("resend")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                         const BodyFaults&) {
    // The form and session are checked before any limiter, so a stale page gets the sign-in page
    // with a 401.
    const auto post = readSignedInForm(request, response, shared, "device",
                                       "Votre session a pris fin. Reconnectez-vous pour renvoyer le message.");
    if (!post) return;
    const auto& [form, visit, account] = *post;
    // An already confirmed address is answered before the limiters are checked, so it costs no
    // attempt.
    if (account.emailVerified) {
      return showDevicePage(response, 200, visit, account, message("notice", "Votre adresse e-mail est déjà confirmée."));
    }
    const std::string accountKey = "resend:account:" + account.id;
    const std::string addressKey = "resend:" + web::addressKey(request);
    if (shared.accountFailures.blocked(accountKey) || shared.addressFailures.blocked(addressKey)) {
      return answerTooMany(response);
    }
    const std::optional<std::string> email = shared.store.pendingEmail(account.id, nowSeconds());
    if (!email) {
      return showDevicePage(response, 409, visit, account,
                            message("error", "Aucune adresse e-mail en attente de confirmation pour ce compte."));
    }
    // Counted on success too, because each message sent is what the limit caps; a 409 for no
    // pending address costs nothing.
    shared.accountFailures.fail(accountKey);
    shared.addressFailures.fail(addressKey);
    // Mails the pending address found in the store, not anything that was posted.
    mailEmailConfirmation(shared, account, *email);
    showDevicePage(response, 200, visit, account,
                   message("notice", "Message de confirmation renvoyé. Ouvrez le lien qu’il contient."));
  });

  router.post(regexEscape(pagePath("device")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                         const BodyFaults&) {
    const auto post = readSignedInForm(request, response, shared, "device",
                                       "Votre session a pris fin. Reconnectez-vous puis saisissez le code de nouveau.");
    if (!post) return;
    const auto& [form, visit, account] = *post;
    const std::string decision = form.field("decision");
    // Checked before the limiters, so a malformed decision is not counted as a failed code.
    if (decision != "approve" && decision != "deny") {
      return showDevicePage(response, 400, visit, account, message("error", "Choisissez d’autoriser ou de refuser."));
    }
    const std::string accountKey = "code:account:" + account.id;
    const std::string addressKey = "code:" + web::addressKey(request);
    if (shared.accountFailures.blocked(accountKey) || shared.addressFailures.blocked(addressKey)) {
      return answerTooMany(response);
    }
    // An unreadable code never reaches the store but still counts as one failure, like an unknown
    // or expired code.
    const auto code = normalisedCode(form.field("code"));
    const bool approve = decision == "approve";
    // A refusal passes no account id to the store, while an approval passes the signed-in
    // account's id.
    if (!code || !shared.store.decideDeviceLogin(*code, approve ? std::optional(account.id) : std::nullopt,
                                                 nowSeconds())) {
      shared.accountFailures.fail(accountKey);
      shared.addressFailures.fail(addressKey);
      return showDevicePage(response, 400, visit, account,
                            message("error", "Code inconnu ou expiré. Vérifiez le code affiché dans le lanceur."));
    }
    // Success clears only the account's count; the address count keeps its earlier failures.
    shared.accountFailures.clear(accountKey);
    if (approve) {
      // There is no redirect here; the back link leads to a fresh device page.
      answerMessage(response, 200, "Appareil autorisé", "notice",
                    "L’appareil est autorisé. Revenez au lanceur : la connexion s’y termine d’elle-même.",
                    pagePath("?flow=device"), "Autoriser un autre appareil");
    } else {
      answerMessage(response, 200, "Connexion refusée", "notice",
                    "La demande de connexion a été refusée : l’appareil n’a reçu aucun accès.", pagePath("?flow=device"),
                    "Revenir à l’accueil");
    }
  });
}

}  // namespace oravel::service
