// The panel's state report: a few values and every control of the last frame with its place, so
// that a reader of the diagnostics report can check the layout or find a control.
#include <imgui_internal.h>

#include "launcher/social/friends.h"
#include "launcher/social/social_panel_impl.h"

namespace qrn {

// Keeps the place and state of the item ImGui drew last. The centre is the middle of its
// rectangle: an item from x 10 to x 50 gives x 30 and width 40. A later call with the same
// identifier replaces the earlier entry. "enabled" reads the disabled flag from the current ImGui
// context, which is why imgui_internal.h is included.
void SocialPanel::Impl::record(const std::string& identifier) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 clipMin = list->GetClipRectMin();
  const ImVec2 clipMax = list->GetClipRectMax();
  // "clip" is the clip rectangle of the window's draw list at the time of the call, as [minX,
  // minY, maxX, maxY], so a reader can tell whether a control lies outside the part of the window
  // that is shown.
  uiItems[identifier] = {{"x", (min.x + max.x) / 2},
                         {"y", (min.y + max.y) / 2},
                         {"width", max.x - min.x},
                         {"height", max.y - min.y},
                         {"visible", ImGui::IsItemVisible()},
                         {"enabled", (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0},
                         {"fontSize", ImGui::GetFontSize()},
                         {"clip", {clipMin.x, clipMin.y, clipMax.x, clipMax.y}}};
}

// Built anew on each call from the Impl state. "connected" uses signedInLook, so a stored session
// whose service cannot be reached still reports as connected.
nlohmann::json SocialPanel::report() const {
  const Impl& p = *impl;
  nlohmann::json document = {{"targets", p.uiItems},
                             {"connected", p.signedInLook()},
                             {"label", label()},
                             {"open", p.open},
                             {"selected", p.selectedFriend},
                             {"invitationsTab", p.invitationsTab},
                             {"unread", p.totalUnread},
                             {"backgroundAlpha", p.backgroundAlpha},
                             {"notificationPopup", p.notificationPopup},
                             {"toastArea", p.toastArea},
                             {"requests", {{"incoming", p.social["incoming"].size()}}},
                             {"artwork", {{"materials", p.materialsArt.texture != nullptr}, {"header", p.headerArt.texture != nullptr}}}};
  // Beyond the controls: what the panel shows in words, for readers that check a step.
  nlohmann::json friends = nlohmann::json::array();
  // A friend entry with no id or username gives "", and one with no unread gives 0. The presence
  // is worked out by social::status from the entry.
  for (const nlohmann::json& entry : p.social["friends"])
    friends.push_back({{"id", entry.value("id", "")},
                       {"username", entry.value("username", "")},
                       {"presence", social::status(entry)},
                       {"unread", entry.value("unread", 0)}});
  document["friends"] = std::move(friends);
  // Adds "outgoing" beside "incoming" in the "requests" object made above.
  document["requests"]["outgoing"] = p.social["outgoing"].size();
  document["status"] = p.myStatus;
  document["error"] = p.actionError;
  document["notice"] = p.connectionNotice;
  // The toast text stays in the state after it expires, but the report shows it only until
  // toastUntil passes.
  document["toast"] = Impl::Clock::now() < p.toastUntil ? p.toast : std::string();
  document["signInCode"] = p.deviceLogin.value("userCode", "");
  // Empty while the panel looks signed in and no device is being authorized. In every other case
  // it is the current sign-in title.
  document["signInTitle"] = p.signedInLook() && !p.authorizeDevice ? "" : p.signInTitle();
  document["window"] = {{"x", p.windowPos.x}, {"y", p.windowPos.y}, {"width", p.windowSize.x}, {"height", p.windowSize.y}};
  document["notifications"] = p.notificationsEnabled;
  // The images drawn from textures, and the bytes of pixels the cache holds.
  nlohmann::json textures = nlohmann::json::array();
  // Only the ids of cached textures are listed, not their pixels.
  for (const auto& [id, texture] : p.textureCache.entries()) textures.push_back(id);
  document["images"] = {{"textures", std::move(textures)},
                        {"cacheBytes", p.textureCache.bytes()},
                        {"failed", p.mediaFailed},
                        {"refused", p.mediaRefused},
                        {"pending", p.mediaPending},
                        {"uploading", p.uploadBusy},
                        {"avatar", p.me.is_object() ? p.me.value("avatar", nlohmann::json()) : nlohmann::json()}};
  const auto found = p.conversations.find(p.selectedFriend);
  // Reported only when a friend is selected and that friend already has a conversation.
  if (!p.selectedFriend.empty() && found != p.conversations.end()) {
    const social::Conversation& conversation = found->second;
    std::int64_t characters = 0;
    // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "é" is 0xC3 0xA9. 0xA9 &
    // 0xC0 is 0x80, so that byte is skipped, and "Salut é" counts 7 characters, not 8.
    for (const char byte : conversation.draft) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    document["conversation"] = {{"messages", conversation.messages.size()},
                                {"draftCharacters", characters},
                                {"attachment", !conversation.attachment.empty()},
                                {"attachmentReady", p.textureCache.contains(conversation.attachment)},
                                {"pending", conversation.pending.size()},
                                {"unseen", conversation.unseen},
                                {"following", conversation.following},
                                {"scrollY", conversation.lastScroll.offset},
                                {"scrollMax", conversation.lastScroll.maximum}};
  }
  return document;
}

}  // namespace qrn
