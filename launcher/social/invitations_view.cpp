// The invitations tab: requests received, with accept and refuse, and requests sent.
#include "launcher/social/social_panel_impl.h"

namespace qrn {

void SocialPanel::Impl::drawRequests() {
  const float s = scale;
  const nlohmann::json& incoming = social["incoming"];
  const nlohmann::json& outgoing = social["outgoing"];
  if (incoming.empty() && outgoing.empty()) {
    ImGui::TextWrapped("Aucune invitation en attente.");
    ImGui::TextDisabled("Vos nouvelles demandes apparaîtront ici.");
    return;
  }
  for (const nlohmann::json& entry : incoming) {
    const std::string id = entry["id"];
    const std::string key = "friend-respond:" + id;
    ImGui::PushID(id.c_str());
    ImGui::TextWrapped("%s", entry["username"].get_ref<const std::string&>().c_str());
    ImGui::TextDisabled("Souhaite vous ajouter");
    ImGui::BeginDisabled(pendingFriendActions.count(key) > 0);
    for (const bool accept : {true, false}) {
      const std::string identifier = (accept ? "accept:" : "reject:") + id;
      if (!accept) ImGui::SameLine();
      if (act(accept ? "Accepter" : "Refuser", identifier.c_str(), ImVec2(0, 40 * s), accept))
        friendAction(key, "/friends/respond", {{"userId", id}, {"accept", accept}});
    }
    ImGui::EndDisabled();
    ImGui::Separator();
    ImGui::PopID();
  }
  if (outgoing.empty()) return;
  ImGui::TextDisabled("ENVOYÉES");
  ImGui::Separator();
  for (const nlohmann::json& entry : outgoing) {
    ImGui::TextWrapped("%s", entry["username"].get_ref<const std::string&>().c_str());
    ImGui::TextDisabled("En attente de réponse");
    ImGui::Spacing();
  }
}

}  // namespace qrn
