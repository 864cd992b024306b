// The invitations tab: requests received, with accept and refuse, and requests sent.
#include <algorithm>

#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/ui_document.h"

namespace qrn {

// Shows incoming requests with "Accepter" and "Refuser", then outgoing requests as plain rows
// under "ENVOYÉES". Both buttons of a row post to /friends/respond under one key,
// "friend-respond:<id>". While that key is in pendingFriendActions the row is disabled, so a
// second answer cannot be sent before the first ends.
void SocialPanel::Impl::drawRequests() {
  const float s = scale;
  const nlohmann::json& incoming = social["incoming"];
  const nlohmann::json& outgoing = social["outgoing"];
  if (incoming.empty() && outgoing.empty()) {
    ImGui::TextWrapped("Aucune invitation en attente.");
    quiet("Vos nouvelles demandes apparaîtront ici.");
    return;
  }
  for (const nlohmann::json& entry : incoming) {
    const std::string id = entry["id"];
    const std::string key = "friend-respond:" + id;
    // Each row's widgets are scoped by the request id, so the rows' identical button labels stay
    // distinct.
    ImGui::PushID(id.c_str());
    ImGui::TextWrapped("%s", entry["username"].get_ref<const std::string&>().c_str());
    quiet("Souhaite vous ajouter");
    ImGui::BeginDisabled(pendingFriendActions.count(key) > 0);
    // At least 40 before scaling: a "primary" token of 48 at s = 1.5 gives 72, a token of 30 gives
    // 60.
    const float rowHeight = std::max(40.0f, ui::Document::shared().token("primary")) * s;
    for (const bool accept : {true, false}) {
      const std::string identifier = (accept ? "accept:" : "reject:") + id;
      if (!accept) ImGui::SameLine();
      // Both buttons of the row share the taller plate's height.
      if (act(accept ? "Accepter" : "Refuser", identifier.c_str(), ImVec2(0, rowHeight), accept))
        friendAction(key, "/friends/respond", {{"userId", id}, {"accept", accept}});
    }
    ImGui::EndDisabled();
    ImGui::Separator();
    ImGui::PopID();
  }
  // The heading and separator appear only when there is something sent to list.
  if (outgoing.empty()) return;
  ImGui::TextDisabled("ENVOYÉES");
  ImGui::Separator();
  for (const nlohmann::json& entry : outgoing) {
    ImGui::TextWrapped("%s", entry["username"].get_ref<const std::string&>().c_str());
    quiet("En attente de réponse");
    ImGui::Spacing();
  }
}

}  // namespace qrn
