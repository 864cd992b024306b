// The browser sign-in prompt: the buttons that start a sign-in or an account creation, then the
// code to confirm in the browser with its countdown, copy, reopen and cancel.
#include <SDL.h>

#include <cstdio>

#include "launcher/online/sign_in_page.h"
#include "launcher/social/countdown.h"
#include "launcher/social/palette.h"
#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/theme.h"

namespace qrn {

namespace {

// The text colour is pushed before the text and popped after it, so only this text is drawn in the
// disabled colour; an unpopped push would tint everything drawn later.
void greyed(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// "CONFIRMATION DANS LE NAVIGATEUR" as a titled separator.
void separatorText(const char* text) {
  ImGui::TextDisabled("%s", text);
  ImGui::Separator();
}

// The host of an address: what lies between "://" and the next "/", ":" or "?".
std::string hostOf(const std::string& address) {
  const std::size_t start = address.find("://");
  if (start == std::string::npos) return {};
  const std::size_t from = start + 3;
  return address.substr(from, address.find_first_of("/:?#", from) - from);
}

}  // namespace

// The sign-in prompt's title: "Créez votre compte" while an account creation runs in the browser.
const char* SocialPanel::Impl::signInTitle() const {
  // Checked in order: an authorisation with me not empty comes first, then every case without
  // authorizeDevice, then sign-in or creation. Creation counts only once it is starting or a code
  // is shown.
  if (authorizeDevice && !me.empty()) return "Autoriser cet appareil";
  if (!authorizeDevice) return "Retrouvez vos amis";
  const bool creating = createAccount && (signInStarting || !deviceLogin.empty());
  return creating ? "Créez votre compte" : "Connectez votre compte";
}

void SocialPanel::Impl::drawLogin() {
  const float s = scale;
  const bool authorise = authorizeDevice && !me.empty();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The banner is 104 scaled pixels high. The title is drawn 16 in and 20 down and the subtitle 34
  // below the title; the cursor is then moved 116 down so the widgets start below the banner.
  banner(top, ImVec2(ImGui::GetContentRegionAvail().x, 104 * s), 1.0f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImFont* font = headingFont ? headingFont : ImGui::GetFont();
  const char* title = signInTitle();
  list->AddText(font, 24 * s, ImVec2(top.x + 16 * s, top.y + 20 * s), theme::color(social::ivory), title);
  if (!authorizeDevice)
    list->AddText(ImGui::GetFont(), 14 * s, ImVec2(top.x + 16 * s, top.y + 20 * s + 34 * s), theme::color(social::ivory),
                  "Discussions · images · parties");
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 116 * s));

  // While a code is shown, only the confirmation view is drawn; the early return keeps the start
  // buttons away.
  if (!deviceLogin.empty()) {
    const std::string code = deviceLogin.value("userCode", "");
    separatorText("CONFIRMATION DANS LE NAVIGATEUR");
    ImGui::TextWrapped("Recopiez ce code sur la page ouverte, puis autorisez cet appareil.");
    heading(code.c_str());
    if (act("Copier le code", "copy-code", ImVec2(0, 40 * s))) {
      SDL_SetClipboardText(code.c_str());
      showToast("Code copié.", Clock::now());
    }
    // Minutes and seconds of the time left: 125 seconds shows as 2:05.
    const long long left = social::secondsLeft(signInDeadline, Clock::now());
    char countdown[64];
    std::snprintf(countdown, sizeof countdown, "Code valable encore %lld:%02lld", left / 60, left % 60);
    greyed(countdown);
    ImGui::TextWrapped("La fenêtre se mettra à jour dès votre confirmation.");
    greyed(("Page officielle · " + hostOf(serviceUrl)).c_str());
    if (act("Rouvrir la page", "reopen-browser", ImVec2(0, 0))) openSignInPage();
    ImGui::SameLine();
    if (act("Annuler", "cancel-login", ImVec2(0, 0))) cancelSignIn();
    return;
  }

  if (passive)
    ImGui::TextWrapped("Connectez votre compte depuis votre navigateur.");
  else if (authorise)
    ImGui::TextWrapped(
        "Utilisez votre compte Oravel Games dans le navigateur pour autoriser cet appareil à lancer les jeux.");
  else
    ImGui::TextWrapped("Connectez votre compte ou créez-en un pour jouer.");
  ImGui::Spacing();
  // Both buttons are disabled while a sign-in is starting or when there is no client. The
  // EndDisabled below must stay paired with this call.
  ImGui::BeginDisabled(signInStarting || !client);
  const char* label = signInStarting ? "Ouverture du navigateur…" : (authorise ? "Autoriser cet appareil" : "Se connecter");
  if (act(label, "login", ImVec2(-1, 48 * s), true)) startSignIn(false);
  // Account creation is offered only when not authorising a signed-in device. startSignIn(true)
  // starts a creation and startSignIn(false) a sign-in.
  if (!authorise && act("Créer un compte", "register", ImVec2(-1, 42 * s))) startSignIn(true);
  ImGui::EndDisabled();
  if (!client) {
    ImGui::Spacing();
    greyed("Mode hors connexion");
    ImGui::TextWrapped("Rouvrez le lanceur en ligne pour connecter votre compte.");
  }
}

}  // namespace qrn
