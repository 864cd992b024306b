#include <algorithm>
#include <cctype>
#include <chrono>

#include "service/server/accounts/account_request.h"
#include "service/server/accounts/html_page.h"
#include "service/server/accounts/web_forms.h"

namespace oravel::service {
namespace web {

std::string emailReminder(const Account& account) {
  return account.emailVerified
             ? std::string()
             : "<p class=\"notice\">Adresse e-mail non confirmée : ouvrez le lien du message que nous vous avons "
               "envoyé.</p>";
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
  body += emailReminder(account);
  body += "<p><a id=\"terms\" href=\"" + escapeHtml(pagePath("?mode=terms")) + "\">Accord d’utilisation du test</a></p>";
  answerPage(response, status, "Connexion d’un appareil", body);
}

}  // namespace web

namespace {

using namespace web;

// "abcd efgh", "ABCD-EFGH", "abcdefgh" → "ABCD-EFGH"; nothing for anything that cannot be a code.
std::optional<std::string> normalisedCode(const std::string& typed) {
  std::string letters;
  for (const unsigned char c : typed) {
    if (c == ' ' || c == '-') continue;
    if (!std::isalpha(c) || letters.size() == 8) return std::nullopt;
    letters += static_cast<char>(std::toupper(c));
  }
  if (letters.size() != 8) return std::nullopt;
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

}  // namespace

void addDevicePage(Router& router, WebPages::Shared& shared) {
  router.post(regexEscape(pagePath("device")), [&shared](const httplib::Request& request, httplib::Response& response,
                                                         const BodyFaults&) {
    const auto post = readSignedInForm(request, response, shared, "device",
                                       "Votre session a pris fin. Reconnectez-vous puis saisissez le code de nouveau.");
    if (!post) return;
    const auto& [form, visit, account] = *post;
    const std::string decision = form.field("decision");
    if (decision != "approve" && decision != "deny") {
      return showDevicePage(response, 400, visit, account, message("error", "Choisissez d’autoriser ou de refuser."));
    }
    const std::string accountKey = "code:account:" + account.id;
    const std::string addressKey = "code:" + web::addressKey(request);
    if (shared.accountFailures.blocked(accountKey) || shared.addressFailures.blocked(addressKey)) {
      return answerTooMany(response);
    }
    const auto code = normalisedCode(form.field("code"));
    const bool approve = decision == "approve";
    if (!code || !shared.store.decideDeviceLogin(*code, approve ? std::optional(account.id) : std::nullopt,
                                                 nowSeconds())) {
      shared.accountFailures.fail(accountKey);
      shared.addressFailures.fail(addressKey);
      return showDevicePage(response, 400, visit, account,
                            message("error", "Code inconnu ou expiré. Vérifiez le code affiché dans le lanceur."));
    }
    shared.accountFailures.clear(accountKey);
    if (approve) {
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
