// The friend pane: its two tabs, the search and filter, the friend rows with their presence and
// unread count, the add-friend popup, and the remove/block confirmation.
#include <algorithm>
#include <string>
#include <utility>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "launcher/social/friends.h"
#include "launcher/social/palette.h"
#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/keys.h"
#include "launcher/ui/theme.h"

namespace qrn {

namespace {


// True for empty text or text of only spaces, tabs, CR and LF; the send button stays disabled and
// Enter sends nothing while the name is blank.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Example: "  Ann \n" gives first 2 and last 4, so substr(2, 3) is "Ann".
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool flag(const nlohmann::json& entry, const char* key) {
  const auto found = entry.find(key);
  // Only a boolean true counts: "yes" or 1 read as false.
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

// The first UTF-8 character of a name, "?" for none.
std::string initial(const std::string& name) {
  if (name.empty()) return "?";
  const auto lead = static_cast<unsigned char>(name[0]);
  // The lead byte gives the length: 0xF0 and up takes 4 bytes, 0xE0 takes 3, 0xC0 takes 2,
  // anything else 1. "Élise" thus keeps both bytes of "É", and the min stops at the string's end
  // if the name is cut short.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return name.substr(0, std::min(length, name.size()));
}

}  // namespace

ImVec4 SocialPanel::Impl::presenceColor(const nlohmann::json& entry) {
  // Every offline entry gets the same grey; among online ones a "busy" status takes its colour
  // before being in game, then "away", and otherwise the online green.
  if (!flag(entry, "online")) return ImVec4(0.667f, 0.71f, 0.784f, 1.0f);
  const std::string status = textOf(entry, "status");
  if (status == "busy") return ImVec4(0.941f, 0.42f, 0.408f, 1.0f);
  if (flag(entry, "inGame")) return ImVec4(0.89f, 0.706f, 0.369f, 1.0f);
  if (status == "away") return ImVec4(0.941f, 0.722f, 0.416f, 1.0f);
  return ImVec4(0.369f, 0.812f, 0.604f, 1.0f);
}

void SocialPanel::Impl::avatarAt(const nlohmann::json& entry, ImVec2 p, float z, bool dot) {
  // Avatars outside the visible area return before texture() is called, so scrolled-away rows
  // request no image.
  if (!ImGui::IsRectVisible(p, p + ImVec2(z, z))) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const auto avatar = entry.is_object() ? entry.find("avatar") : entry.end();
  if (entry.is_object() && avatar != entry.end() && avatar->is_string()) {
    // texture() returns null while the image is pending or has failed, so the drawn initial stands
    // in until the texture exists.
    if (const Texture* picture = texture(avatar->get<std::string>())) {
      list->AddImageRounded(static_cast<ImTextureID>(picture->texture), p, p + ImVec2(z, z), ImVec2(0, 0),
                            ImVec2(1, 1), IM_COL32_WHITE, 0.2f * z);
      drawPresenceDot(list, entry, p, z, dot);
      return;
    }
  }
  const ImVec2 centre(p.x + z / 2, p.y + z / 2);
  list->AddCircleFilled(centre, 0.48f * z, theme::color(ImVec4(0.027f, 0.051f, 0.094f, 1)), 32);
  list->AddCircleFilled(centre, 0.42f * z, theme::color(ImVec4(0.078f, 0.137f, 0.231f, 1)), 32);
  list->AddCircle(centre, 0.47f * z, theme::color(ImVec4(0.89f, 0.706f, 0.369f, 0.65f)), 32, scale);
  list->AddCircle(centre, 0.38f * z, theme::color(ImVec4(0.89f, 0.706f, 0.369f, 0.12f)), 32, scale);
  const std::string letter = initial(textOf(entry, "username"));
  const ImVec2 size = ImGui::CalcTextSize(letter.c_str());
  list->AddText(ImVec2(centre.x - size.x / 2, centre.y - size.y / 2),
                theme::color(ImVec4(0.957f, 0.843f, 0.604f, 1)), letter.c_str());
  drawPresenceDot(list, entry, p, z, dot);
}

void SocialPanel::Impl::drawPresenceDot(ImDrawList* list, const nlohmann::json& entry, ImVec2 p, float z, bool dot) {
  if (!dot) return;
  // The dot sits 3 scaled pixels in from the bottom-right corner: a dark 6-pixel disc under a
  // 4-pixel disc in the presence colour.
  const ImVec2 corner(p.x + z - 3 * scale, p.y + z - 3 * scale);
  list->AddCircleFilled(corner, 6 * scale, theme::color(ImVec4(0.043f, 0.075f, 0.149f, 1)), 16);
  list->AddCircleFilled(corner, 4 * scale, theme::color(presenceColor(entry)), 16);
}

void SocialPanel::Impl::drawFriends() {
  const float s = scale;
  // The incoming count is read before the tabs so the invitations label can show it.
  const std::size_t incoming = social["incoming"].size();
  if (ImGui::BeginTabBar("contact-tabs")) {
    if (ImGui::BeginTabItem("Amis###friends")) {
      invitationsTab = false;
      ImGui::EndTabItem();
    }
    record("friends-tab");
    // "###invitations" fixes the tab's id, so the label can change with the count without ImGui
    // taking it for a new tab.
    const std::string invitations =
        incoming > 0 ? "Invitations (" + std::to_string(incoming) + ")###invitations" : "Invitations###invitations";
    // std::exchange reads and clears showInvitations, so the tab is forced forward for one frame
    // only and the user can leave it afterwards.
    const ImGuiTabItemFlags bringForward = std::exchange(showInvitations, false) ? ImGuiTabItemFlags_SetSelected : 0;
    if (ImGui::BeginTabItem(invitations.c_str(), nullptr, bringForward)) {
      invitationsTab = true;
      ImGui::EndTabItem();
    }
    record("invitations-tab");
    ImGui::EndTabBar();
  }
  if (!invitationsTab) {
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##friend-search", "Rechercher un ami…", &searchText);
    record("friend-search");
    ImGui::SetNextItemWidth(-1);
    // Clamped because friendFilter indexes the combo labels and is cast to social::Filter below; a
    // stored value outside 0–2 becomes the nearest end.
    friendFilter = std::clamp(friendFilter, 0, static_cast<std::int32_t>(social::filters.size()) - 1);
    int filter = friendFilter;
    if (ImGui::Combo("##friend-filter", &filter, social::filters.data(), static_cast<int>(social::filters.size())))
      friendFilter = filter;
    record("friend-filter");
  }

  // The −54 scaled pixels leave room under the list for the add-friend button.
  ImGui::BeginChild("contacts-list", ImVec2(0, -54 * s), false);
  theme::scaleText(s);
  if (invitationsTab) {
    drawRequests();
  } else {
    const std::vector<nlohmann::json> list =
        social::friends(social["friends"], searchText, static_cast<social::Filter>(friendFilter));
    // Separates having no friends at all from having friends that the search or filter hides.
    if (list.empty() && social["friends"].empty()) {
      ImGui::TextWrapped("Votre liste d’amis commence ici.");
      quiet("Ajoutez un ami par son pseudonyme.");
    } else if (list.empty()) {
      ImGui::TextWrapped("Aucun ami ne correspond.");
      if (act("Effacer les filtres", "clear-friend-filter", ImVec2(0, 0))) {
        searchText.clear();
        friendFilter = static_cast<std::int32_t>(social::Filter::All);
      }
    } else {
      // Rows outside the visible part of the list are only counted, not drawn.
      ImGuiListClipper clipper;
      // The row height must match drawFriendRow's 64 scaled pixels plus item spacing, or the
      // clipper skips or repeats rows while scrolling.
      clipper.Begin(static_cast<int>(list.size()), 64 * s + ImGui::GetStyle().ItemSpacing.y);
      while (clipper.Step())
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) drawFriendRow(list[row]);
    }
  }
  ImGui::EndChild();

  // The popup is opened here and drawn by drawAddFriend in the same call; both use the title as
  // the popup id.
  if (act("Ajouter un ami", "add-friend", ImVec2(-1, 42 * s))) ImGui::OpenPopup("Ajouter un ami");
  drawAddFriend();
}

void SocialPanel::Impl::drawFriendRow(const nlohmann::json& entry) {
  const float s = scale;
  const std::string id = textOf(entry, "id");
  const std::string name = textOf(entry, "username");
  // Scopes the row's widgets and context menu by friend id, so friends with equal names keep
  // separate widget ids.
  ImGui::PushID(id.c_str());
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const bool selected = id == selectedFriend;
  // The selectable has no visible label; the background, avatar, name, status and badge are drawn
  // over its rectangle afterwards on the draw list.
  if (ImGui::Selectable("##friend-row", selected, ImGuiSelectableFlags_NoPadWithHalfSpacing, ImVec2(width, 64 * s)))
    choose(id);
  record("friend:" + id);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* list = ImGui::GetWindowDrawList();
  if (selected)
    surface(list, top, top + ImVec2(width, 64 * s), 2, 8 * s, 1.0f);
  else if (hovered)
    surface(list, top, top + ImVec2(width, 64 * s), 0, 8 * s, 0.72f);
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight)
    list->AddRect(top, top + ImVec2(width, 64 * s), theme::color(ImVec4(1.0f, 0.957f, 0.8f, 1.0f)), 4 * s, 0, 1.5f * s);

  // Remove and block share the "friend-remove" pending key, so while either request is out both
  // menu items are disabled.
  const bool removing = pendingFriendActions.count("friend-remove") > 0;
  if (ImGui::BeginPopupContextItem("friend-actions")) {
    theme::scaleText(scale);
    ImGui::BeginDisabled(removing);
    for (const bool block : {false, true}) {
      // Choosing an item only stores the target and sets openConfirm; drawConfirmation opens the
      // modal itself, outside this context popup.
      if (ImGui::MenuItem(block ? "Bloquer cette personne" : "Retirer des amis")) {
        confirmFriendId = id;
        confirmFriendName = name;
        openConfirm = true;
        confirmBlock = block;
      }
      record((block ? "block-friend:" : "remove-friend:") + id);
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }

  avatarAt(entry, top + ImVec2(8 * s, 10 * s), 40 * s, true);
  const std::int64_t unread = entry.value("unread", 0);
  // The badge space of 36 scaled pixels is reserved only when there are unread messages. Example
  // at scale 1: width 300 with unread gives 300 − 68 − 36 = 196. The floor of 1 keeps fit's width
  // positive on a very narrow pane.
  const float nameWidth = std::max(width - 68 * s - (unread != 0 ? 36 * s : 0), 1.0f);
  const std::string shown = fit(name, nameWidth);
  list->AddText(top + ImVec2(58 * s, 11 * s), theme::color(social::ivory), shown.c_str());
  // The full name appears in a tooltip only when fit had to shorten it.
  if (shown != name && hovered) theme::tooltip(name, s);
  list->AddText(top + ImVec2(58 * s, 35 * s), theme::color(presenceColor(entry)), social::status(entry));
  if (unread != 0) {
    const ImVec2 badge = top + ImVec2(width - 32 * s, 19 * s);
    list->AddRectFilled(badge, top + ImVec2(width - 3 * s, 43 * s), theme::color(ImVec4(0.89f, 0.706f, 0.369f, 1)),
                        10 * s);
    // Counts of 100 or more show "99+", so the badge never has to fit more than three characters.
    const std::string count = unread >= 100 ? "99+" : std::to_string(unread);
    const ImVec2 size = ImGui::CalcTextSize(count.c_str());
    // Centres the count inside the 29 × 24 scaled badge.
    list->AddText(ImVec2(badge.x + (29 * s - size.x) / 2, badge.y + (24 * s - size.y) / 2),
                  theme::color(ImVec4(0.141f, 0.094f, 0.024f, 1)), count.c_str());
  }
  ImGui::PopID();
}

void SocialPanel::Impl::drawAddFriend() {
  const float s = scale;
  if (!ImGui::BeginPopup("Ajouter un ami")) return;
  theme::scaleText(s);
  ImGui::TextUnformatted("Pseudonyme de votre ami");
  // While an add request is pending the popup's inputs are disabled, and the send condition below
  // checks sending again before acting.
  const bool sending = pendingFriendActions.count("friend-add") > 0;
  ImGui::BeginDisabled(sending);
  // Focus goes to the name field only on the frame the popup appears, so it does not steal focus
  // back on later frames.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(240 * s);
  const bool entered = ImGui::InputTextWithHint("##friend-name", "Pseudonyme exact", &addFriendName,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  record("friend-name");
  ImGui::BeginDisabled(blank(addFriendName));
  const bool pressed = act("Envoyer l’invitation", "send-invitation", ImVec2(0, 40 * s), true);
  ImGui::EndDisabled();
  ImGui::EndDisabled();
  // Enter and the button send the same request with the name trimmed; the popup closes without
  // waiting for the answer.
  if ((entered || pressed) && !sending && !blank(addFriendName)) {
    friendAction("friend-add", "/friends/request", {{"username", trimmed(addFriendName)}});
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void SocialPanel::Impl::drawConfirmation() {
  const float s = scale;
  // The flag is cleared right after OpenPopup, so the modal is opened once per request rather than
  // on every frame.
  if (openConfirm) {
    ImGui::OpenPopup("Confirmer l’action");
    openConfirm = false;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The modal is 440 scaled pixels wide, or the display width minus 32 on a small window; a height
  // of 0 lets AlwaysAutoResize fit the text.
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 32 * s, 440 * s), 0));
  if (!ImGui::BeginPopupModal("Confirmer l’action", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  theme::scaleText(s);
  ImGui::TextWrapped("%s %s ?", confirmBlock ? "Bloquer" : "Retirer", confirmFriendName.c_str());
  ImGui::TextWrapped("%s", confirmBlock ? "Cette personne ne pourra plus vous écrire ni vous envoyer de demandes."
                                        : "Vous devrez vous ajouter à nouveau pour reprendre la discussion.");
  if (act(confirmBlock ? "Bloquer" : "Retirer", "confirm-friend-action", ImVec2(0, 0), true)) {
    friendAction("friend-remove", confirmBlock ? "/social/block" : "/social/remove-friend",
                 {{"friendId", confirmFriendId}});
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Escape closes the modal just as Cancel does, sending nothing.
  if (act("Annuler", "cancel-friend-action", ImVec2(0, 0)) || ui::keyPressed(ImGuiKey_Escape))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace qrn
