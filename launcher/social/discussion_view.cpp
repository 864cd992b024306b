// The discussion pane: the chosen friend, or the empty state that invites to choose one.
#include <cstdio>

#include "launcher/social/social_panel_impl.h"

namespace qrn {

void SocialPanel::Impl::drawDiscussion() {
  const float s = scale;
  if (!selectedFriend.empty()) {
    // The conversation itself is drawn by the chat view; until then the pane names the friend.
    std::string name = "Votre ami";
    for (const nlohmann::json& entry : social["friends"])
      if (entry["id"] == selectedFriend && entry.contains("username")) name = entry["username"];
    heading(fit(name, ImGui::GetContentRegionAvail().x).c_str());
    ImGui::TextDisabled("Les brouillons restent associés à chaque ami.");
    return;
  }
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  banner(top, ImVec2(width, 170 * s), 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 18 * s, top.y + 24 * s));
  ImGui::BeginGroup();
  heading("Une discussion, un ami");
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 0.62f * width);
  ImGui::TextUnformatted("Choisissez un ami pour commencer ou retrouver votre conversation.");
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 188 * s));
  if (totalUnread > 0)
    ImGui::TextColored(ImVec4(0.89f, 0.706f, 0.369f, 1), "%d %s", totalUnread,
                       totalUnread < 2 ? "message non lu" : "messages non lus");
  ImGui::TextDisabled("Les brouillons restent associés à chaque ami.");
}

}  // namespace qrn
