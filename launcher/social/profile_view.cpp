// The profile header of the signed-in player: avatar, name, presence choice and the account menu
// (message notifications, sign-out).
#include <algorithm>
#include <array>

#include "launcher/social/social_panel_impl.h"

namespace qrn {

namespace {

// The presence values compared with myStatus and stored in it; statuses holds the shown label at
// the same index.
constexpr std::array<const char*, 4> values{"online", "away", "busy", "invisible"};
constexpr std::array<const char*, 4> statuses{"En ligne", "Absent", "Ne pas déranger", "Invisible"};

}  // namespace

void SocialPanel::Impl::drawProfile() {
  const float s = scale;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float availableWidth = ImGui::GetContentRegionAvail().x;
  banner(top, ImVec2(availableWidth, 86 * s), 0.78f);
  avatarAt(me, ImVec2(top.x + 12 * s, top.y + 12 * s), 42 * s, false);

  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Room for the name after the margins (24), the avatar (42), two spacings and the 96-wide
  // account button, at least 80. At scale 1, width 400 and spacing 8: 400 − 24 − 42 − 16 − 96 =
  // 222.
  const float nameWidth = std::max(availableWidth - 24 * s - 42 * s - 2 * spacing - 96 * s, 80 * s);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 12 * s + 42 * s + spacing, top.y + 12 * s));
  ImGui::BeginGroup();
  const std::string name = me.value("username", "");
  ImGui::TextUnformatted(fit(name, nameWidth).c_str());
  if (ImGui::IsItemHovered()) theme::tooltip(name, s);
  // A myStatus that matches no value falls back to index 0, shown as En ligne.
  std::size_t selected = 0;
  for (std::size_t index = 0; index < values.size(); ++index)
    if (myStatus == values[index]) selected = index;
  ImGui::SetNextItemWidth(std::min(190 * s, nameWidth));
  if (ImGui::BeginCombo("##presence", statuses[selected])) {
    for (std::size_t index = 0; index < values.size(); ++index) {
      if (ImGui::Selectable(statuses[index], index == selected)) {
        myStatus = values[index];
        // Only picking an entry flags the status as pending; opening and closing the list changes
        // nothing.
        statusPending = true;
        nextPresenceAt = {};
      }
      // Each entry is recorded under its own name, presence: followed by its value, while the list
      // is open.
      record(std::string("presence:") + values[index]);
    }
    ImGui::EndCombo();
  }
  record("presence");
  ImGui::EndGroup();

  // 108 from the right edge is the button's 96 of width plus a 12 margin, matching the avatar's
  // left margin.
  ImGui::SetCursorScreenPos(ImVec2(top.x + availableWidth - 108 * s, top.y + 12 * s));
  if (act("Compte", "account-menu", ImVec2(96 * s, 40 * s))) ImGui::OpenPopup("Mon compte");
  if (ImGui::BeginPopup("Mon compte")) {
    theme::scaleText(s);
    // Disabled around the item (not through MenuItem's flag) so that the report says so too.
    ImGui::BeginDisabled(uploadBusy);
    if (ImGui::MenuItem("Changer mon avatar")) startChoice(true);
    record("change-avatar");
    ImGui::EndDisabled();
    if (ImGui::MenuItem("Notifications de messages", nullptr, notificationsEnabled))
      setNotifications(!notificationsEnabled);
    record("notifications");
    ImGui::Separator();
    if (ImGui::MenuItem("Se déconnecter")) signOut(Clock::now());
    record("sign-out");
    ImGui::EndPopup();
  }
  // Moves the cursor 10 below the 86-tall banner, so what follows starts after the header whatever
  // the group drew.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 96 * s));
}

}  // namespace qrn
