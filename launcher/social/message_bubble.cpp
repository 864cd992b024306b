// One chat message as a bubble: who and when, the text with its copy menu, its links, its image
// and its status, over a surface; and the per-message layout kept between frames.
#include <SDL.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "launcher/social/palette.h"
#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/theme.h"

namespace qrn {

namespace {

// Header colour for the player's own messages; other people's headers use quietGrey.
const ImVec4 ownHeader(0.957f, 0.843f, 0.604f, 1.0f);

// Layouts kept at most; a longer history is measured again as it is scrolled.
constexpr std::size_t layoutLimit = 20000;

// 0 when "created" is missing or not a number, so a message without a date still gets a layout.
double createdOf(const nlohmann::json& message) {
  const auto found = message.find("created");
  return found != message.end() && found->is_number() ? found->get<double>() : 0.0;
}

}  // namespace

// Returns the layout cached under identifier. When it is first made, or when the text or date hash
// differs, the layout is reset and its stamp and links are recomputed, which also drops the
// measured width and height. When the cache reaches layoutLimit it is emptied whole, and every
// bubble is measured again.
SocialPanel::Impl::BubbleLayout& SocialPanel::Impl::bubbleLayout(const std::string& identifier,
                                                                 const std::string& text, double created) {
  if (bubbleLayouts.size() >= layoutLimit) bubbleLayouts.clear();
  const std::size_t hash = std::hash<std::string_view>{}(text) * 31 + std::hash<double>{}(created);
  auto [slot, added] = bubbleLayouts.try_emplace(identifier);
  BubbleLayout& layout = slot->second;
  if (added || layout.textHash != hash) {
    layout = BubbleLayout{};
    layout.textHash = hash;
    layout.stamp = social::dayAndTime(created);
    layout.links = social::findLinks(text);
  }
  return layout;
}

// Keeps the started opening in linkOpenings and marks the panel changed.
void SocialPanel::Impl::openLink(const std::string& url) {
  linkOpenings.push_back(oravel::platform::UrlOpening::start(url));
  changed = true;
}

// Draws the content on channel 1 first, because the bubble's surface needs its bottom, which is
// only known after the content is laid out; then it draws the surface on channel 0, beneath. At
// the end it stores width, label presence and height, which lets the next frame skip an unseen
// bubble.
void SocialPanel::Impl::bubble(const nlohmann::json& message, const std::string& name, const std::string& identifier,
                               bool mine, const std::string& label, bool pending) {
  const float s = scale;
  const std::string text = textOf(message, "text");
  const std::string picture = textOf(message, "image_id");
  BubbleLayout& layout = bubbleLayout(identifier, text, createdOf(message));
  const float avail = ImGui::GetContentRegionAvail().x;

  // A bubble out of sight whose height is known only takes its place.
  if (layout.width == avail && layout.labelled == !label.empty() && layout.height > 0) {
    // The stored height is trusted only for the same available width and the same label presence
    // it was measured with.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (!ImGui::IsRectVisible(at, ImVec2(at.x + avail, at.y + layout.height))) {
      ImGui::Dummy(ImVec2(avail, layout.height));
      return;
    }
  }

  // Example: avail 500, s = 1 gives maxWidth 460 and wrap 436; wrap never drops below 80·s.
  const float maxWidth = 0.92f * avail;
  const float wrap = std::max(maxWidth - 24 * s, 80 * s);
  // The last five characters of the stamp, or nothing when it is shorter.
  const std::string time = layout.stamp.size() >= 5 ? layout.stamp.substr(layout.stamp.size() - 5) : std::string();
  const std::string header = (mine ? std::string("Vous") : name) + " · " + time;
  // Converts widths measured at the current font size to the 14·s size: a 20 px font at s = 1
  // gives 0.7.
  const float small = 14 * s / ImGui::GetFontSize();  // the header and label are drawn at 14·s
  // The text is measured again only when the wrap width changes or the layout was reset.
  if (layout.wrap != wrap) {
    layout.textWidth = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap).x;
    layout.wrap = wrap;
  }
  // The widest of the text, a 140·s minimum, the scaled header and the picture width (up to
  // 280·s); then capped at maxWidth.
  float width = std::max({layout.textWidth + 24 * s, 140 * s, ImGui::CalcTextSize(header.c_str()).x * small + 24 * s,
                          picture.empty() ? 0.0f : std::min(280 * s, maxWidth)});
  width = std::min(width, maxWidth);
  const float inner = std::max(width - 24 * s, 1.0f);

  ImVec2 top = ImGui::GetCursorScreenPos();
  // Own messages are pushed to the right edge.
  if (mine) top.x += avail - width;
  ImDrawList* list = ImGui::GetWindowDrawList();
  ImGui::PushID(identifier.c_str());
  list->ChannelsSplit(2);
  list->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 12 * s, top.y + 6 * s));
  ImGui::BeginGroup();
  // The header is drawn at 14·s, so it is cut to inner / small in current-font units to fit inner
  // pixels once drawn.
  const std::string shownHeader = fit(header, inner / small);
  list->AddText(ImGui::GetFont(), 14 * s, ImGui::GetCursorScreenPos(), theme::color(mine ? ownHeader : social::quietGrey),
                shownHeader.c_str());
  // AddText does not move the cursor, so this reserves the header's line.
  ImGui::Dummy(ImVec2(inner, 14 * s));

  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  record("message:" + identifier);
  // Right-clicking the text item just drawn opens its copy menu.
  if (ImGui::BeginPopupContextItem("message-menu")) {
    theme::scaleText(s);
    if (ImGui::MenuItem("Copier le texte")) {
      SDL_SetClipboardText(text.c_str());
      showToast("Message copié.", Clock::now());
    }
    record("message-menu");
    ImGui::EndPopup();
  }

  for (std::size_t index = 0; index < layout.links.size(); ++index) {
    const social::Link& link = layout.links[index];
    const std::string shown = fit("Ouvrir " + link.host + " ↗", inner);
    ImGui::PushID(static_cast<int>(index));
    ImGui::PushStyleColor(ImGuiCol_Text, social::linkBlue);
    // Sized to its text, so only the label itself is clickable.
    const bool clicked = ImGui::Selectable(shown.c_str(), false, 0, ImGui::CalcTextSize(shown.c_str()));
    ImGui::PopStyleColor();
    ImGui::PopID();
    if (ImGui::IsItemHovered()) theme::tooltip(link.url, s);
    record("link:" + identifier + ":" + std::to_string(index));
    if (clicked) openLink(link.url);
  }

  // The message's picture is drawn inline rather than as a thumbnail, so off-screen pictures only
  // take their place.
  if (!picture.empty()) image(picture, inner, 240 * s, "message-image:" + identifier, false);

  if (!label.empty()) {
    list->AddText(ImGui::GetFont(), 14 * s, ImGui::GetCursorScreenPos(), theme::color(pending ? social::pendingAmber : social::quietGrey),
                  label.c_str());
    ImGui::Dummy(ImVec2(ImGui::CalcTextSize(label.c_str()).x * small, 14 * s));
    record("status:" + identifier);
    // The label is also stored under "status:<id>" with its text.
    uiItems["status:" + identifier]["text"] = label;
  }
  ImGui::Dummy(ImVec2(inner, 4 * s));
  ImGui::EndGroup();
  // The bubble's bottom comes from the group's rectangle, so it grows with the text, links,
  // picture and label.
  const ImVec2 bottom(top.x + width, ImGui::GetItemRectMax().y);
  list->ChannelsSetCurrent(0);
  // Drawn on channel 0, beneath the content already on channel 1, once the merge below is done.
  surface(list, top, bottom, mine ? 1 : 0, 10 * s, 1.0f);
  list->ChannelsMerge();
  ImGui::PopID();

  // Saved for the skip test at the top of the next frame.
  layout.width = avail;
  layout.labelled = !label.empty();
  layout.height = bottom.y - top.y;
}

}  // namespace qrn
