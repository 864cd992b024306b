// The panel's window: the events it takes, its place below the launcher's top bar, the
// notification popup, the notice lines, the choice of layout, and the drawing the views share.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "launcher/social/palette.h"
#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/theme.h"

namespace qrn {

namespace {

using namespace std::chrono_literals;

// The toast's text and border colour, and the window frame's colour.
const ImVec4 toastGreen(0.369f, 0.812f, 0.604f, 1.0f);
const ImVec4 frameAmber(0.89f, 0.706f, 0.369f, 1.0f);

// A text that acts as a link ("Masquer", "Réessayer la connexion").
bool textLink(const char* label, const char* identifier) {
  ImGui::PushID(identifier);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.42f, 0.655f, 1.0f, 1.0f));
  const bool pressed = ImGui::Selectable(label, false, 0, ImGui::CalcTextSize(label));
  ImGui::PopStyleColor();
  ImGui::PopID();
  return pressed;
}

}  // namespace

// Returns true when the panel consumed the event.
bool SocialPanel::handle(const SDL_Event& event) {
  Impl& p = *impl;
  // Checked before the open test, so a chosen notification is taken even while the window is
  // closed; a notificationEvent of 0 is never matched.
  if (p.notificationEvent != 0 && event.type == p.notificationEvent) {
    p.takeChosenNotification();
    return true;
  }
  if (!p.open) return false;
  const Uint32 ours = p.window ? SDL_GetWindowID(p.window) : 0;
  // Escape closes the window only when it targets this window and no popup is open at any level.
  if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && event.key.windowID == ours &&
      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    // The close is applied by the next drawWindow, and changed marks that the panel's state moved.
    p.closeRequested = true;
    p.changed = true;
    return true;
  }
  if (event.type == SDL_DROPFILE && event.drop.windowID == ours) {
    // A null file name is passed on as an empty string, with the time of the drop.
    p.dropFile(event.drop.file ? event.drop.file : "", Impl::Clock::now());
    return true;
  }
  return false;
}

void SocialPanel::draw(float scale, bool& open, float topInset) { impl->drawWindow(scale, open, topInset); }

// Report data (window geometry, recorded controls, popup and toast areas) is reset each frame, so
// the report lists only what this frame drew.
void SocialPanel::Impl::drawWindow(float s, bool& isOpen, float topInset) {
  scale = s;
  windowPos = windowSize = ImVec2(0, 0);
  uiItems = nlohmann::json::object();
  notificationPopup = nullptr;
  toastArea = nullptr;
  changed = false;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Close and open requests apply before the popup, which shows only while the window is closed.
  if (closeRequested) {
    isOpen = false;
    closeRequested = false;
  }
  if (openRequested) {
    isOpen = true;
    openRequested = false;
  }
  // Closing the window also leaves the device authorisation view.
  if (!isOpen) authorizeDevice = false;
  drawNotificationPopup(isOpen, display);
  // The caller's flag is written even when the window stays closed.
  open = isOpen;
  if (!isOpen) return;

  // Layout kinds: 0 sign-in without a code, 1 sign-in with the code, 2 signed-in; authorizeDevice
  // forces a sign-in layout.
  const bool signedInLayout = !authorizeDevice && signedInLook();
  const int kind = signedInLayout ? 2 : (deviceLogin.empty() ? 0 : 1);
  // Both titles share the ###social-window ID, so ImGui keeps one window across the title change.
  const char* title = authorizeDevice ? "Connexion Oravel Games###social-window" : "Amis & discussions###social-window";
  const bool kindChanged = kind != layoutKind;
  layoutKind = kind;

  // The height below the top bar. With a 900-high display, topInset 60 and s 1: available is 840,
  // a signed-in window is max(790, 520) = 790 high and stays within the cap of 840 − 30 = 810.
  const float available = display.y - topInset;
  const float margin = 8 * s;
  float width, height;
  if (signedInLayout) {
    width = std::min(display.x - 32 * s, 980 * s);
    height = std::max(available - 50 * s, 520 * s);
  } else {
    width = std::min(display.x - 32 * s, 570 * s);
    height = deviceLogin.empty() ? 480 * s : 620 * s;
  }
  height = std::min(height, available - 30 * s);
  ImGuiWindow* existing = ImGui::FindWindowByName("###social-window");
  // On first placement or a layout change, the signed-in window is centred in the space under the
  // bar.
  if ((!windowPlaced || kindChanged) && kind == 2) {
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, topInset + available / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  } else if (!windowPlaced || kindChanged) {
    // Both sign-in layouts share one top edge, the one that centres the taller (with the code): the
    // window grows downwards when the code appears and nothing under the pointer moves.
    const float tallest = std::min(620 * s, available - 30 * s);
    // With available 840 and s 1: tallest is 620 and the top is 60 + 110 = 170, for both the 480
    // and the 620 high layouts.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, topInset + (available - tallest) / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.0f));
  } else if (existing && (display.x != lastDisplaySize.x || display.y != lastDisplaySize.y ||
                          (topInset > 0 && existing->Pos.y < std::ceil(margin + topInset)))) {
    const float top = topInset > 0 ? std::ceil(margin + topInset) : margin;
    const float x = std::max(margin, std::min(existing->Pos.x, display.x - existing->Size.x - margin));
    const float y = std::max(top, std::min(existing->Pos.y, display.y - existing->Size.y - margin));
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  }
  lastDisplaySize = display;

  // The size is forced only when placed; after that the player's resizing is kept.
  if (!windowPlaced || kindChanged) ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  windowPlaced = true;
  // With a 1280×900 display, available 840 and s 1 in the signed-in layout: minimum (570, 480),
  // maximum (1264, 824); std::max keeps the maximum from falling below the minimum.
  const ImVec2 minimum(std::min(display.x - 24 * s, 570 * s),
                       std::min(available - 30 * s, signedInLayout ? 480 * s : 400 * s));
  const ImVec2 maximum(std::max(display.x - 16 * s, minimum.x), std::max(available - 16 * s, minimum.y));
  ImGui::SetNextWindowSizeConstraints(minimum, maximum);

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20 * s, 18 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * s, 10 * s));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10 * s, 9 * s));
  // Opaque: the page's title and text must not show through the chat.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::opaqueWindowBackground());
  // End is called whether Begin returned true or not, and the three style values and one colour
  // pushed above are popped after it.
  const bool visible =
      ImGui::Begin(title, &isOpen, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  open = isOpen;
  // The title bar's close button ends device authorisation; a closed window leaves its position
  // and size at zero for the report.
  if (!isOpen) {
    authorizeDevice = false;
  } else {
    windowPos = ImGui::GetWindowPos();
    windowSize = ImGui::GetWindowSize();
  }
  if (visible) {
    backgroundAlpha = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w;
    theme::scaleText(s);
    theme::frame(ImGui::GetWindowDrawList(), ImGui::GetWindowPos(), ImGui::GetWindowPos() + ImGui::GetWindowSize(), s,
                 false, frameAmber, false, true);
    drawNotices();
    if (!signedInLayout) {
      drawLogin();
    } else {
      drawProfile();
      // Side by side only when the content is at least 700 wide: with 900 available, the friends
      // pane is min(288, 270) = 270.
      if (ImGui::GetContentRegionAvail().x >= 700 * s) {
        const float paneWidth = std::min(0.32f * ImGui::GetContentRegionAvail().x, 270 * s);
        ImGui::BeginChild("friends-pane", ImVec2(paneWidth, 0), true);
        theme::scaleText(s);
        drawFriends();
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("discussion-pane", ImVec2(0, 0), false);
        theme::scaleText(s);
        drawDiscussion();
        ImGui::EndChild();
      } else {
        // Narrow windows show either the list or the chat; without a chosen friend it falls back
        // to the list.
        if (selectedFriend.empty()) compactShowChat = false;
        if (compactShowChat && act("← Mes amis", "back-to-friends", ImVec2(0, 36 * s))) compactShowChat = false;
        ImGui::BeginChild("compact-pane", ImVec2(0, 0), false);
        theme::scaleText(s);
        if (compactShowChat)
          drawDiscussion();
        else
          drawFriends();
        ImGui::EndChild();
      }
      drawImageViewer();
      drawConfirmation();
    }
    // The toast is drawn in every layout, after the views.
    drawToast();
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void SocialPanel::Impl::drawNotificationPopup(bool& isOpen, ImVec2 display) {
  // Shown only while the window is closed, with text and before its end time.
  if (notificationText.empty() || Clock::now() >= notificationUntil || isOpen) return;
  const float s = scale;
  // Anchored by its bottom-right corner, 310 wide and as tall as its contents.
  ImGui::SetNextWindowPos(ImVec2(display.x - 30 * s, display.y - 22 * s), ImGuiCond_Always, ImVec2(1, 1));
  ImGui::SetNextWindowSizeConstraints(ImVec2(310 * s, 0), ImVec2(310 * s, display.y));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme::opaqueWindowBackground());
  if (ImGui::Begin("Nouveaux messages", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    theme::scaleText(s);
    // The popup's geometry and sender go into the report.
    notificationPopup = {{"x", ImGui::GetWindowPos().x},
                         {"y", ImGui::GetWindowPos().y},
                         {"width", ImGui::GetWindowSize().x},
                         {"height", ImGui::GetWindowSize().y},
                         {"backgroundAlpha", ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w},
                         {"sender", notificationSender}};
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(social::ivory, "%s", notificationSender.c_str());
    ImGui::PopTextWrapPos();
    ImGui::TextUnformatted(notificationText.c_str());
    // "Lire" sets the caller's flag, so drawWindow opens the panel in this same frame, on the last
    // notifying friend when there is one.
    if (act("Lire", "notification-open", ImVec2(0, 32 * s))) {
      isOpen = true;
      if (!lastNotifiedFriend.empty()) choose(lastNotifiedFriend);
    }
  }
  ImGui::End();
  ImGui::PopStyleColor();
}

void SocialPanel::Impl::drawNotices() {
  if (!actionError.empty()) {
    ImGui::TextColored(social::errorRed, "Une action n’a pas abouti");
    ImGui::TextWrapped("%s", actionError.c_str());
    if (textLink("Masquer", "hide-error")) actionError.clear();
    // Recorded like act's buttons, so the report lists the link.
    record("hide-error");
  }
  if (!connectionNotice.empty()) {
    ImGui::TextWrapped("%s", connectionNotice.c_str());
    if (textLink("Réessayer la connexion", "retry-connection")) {
      // Resetting the schedule times to the clock's epoch puts them in the past, so presence,
      // social and chat are asked again.
      nextPresenceAt = {};
      nextSocialAt = {};
      nextChatAt = {};
    }
    record("retry-connection");
  }
}

// The notice line floats over the top of the panel, below its title bar, so that nothing under
// the pointer moves while it shows.
void SocialPanel::Impl::drawToast() {
  if (toast.empty() || Clock::now() >= toastUntil) return;
  const float s = scale;
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImVec2 padding(14 * s, 8 * s);
  // Wraps at the window's width less 80, but never narrower than one font size.
  const float wrap = std::max(size, windowSize.x - 80 * s);
  const ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, wrap, toast.c_str());
  // Centred on the panel's window and placed 6 scaled pixels below its title bar, rounded to whole
  // pixels.
  const ImVec2 min(std::round(windowPos.x + (windowSize.x - text.x) / 2 - padding.x),
                   std::round(windowPos.y + ImGui::GetCurrentWindow()->TitleBarHeight() + 6 * s));
  const ImVec2 max = min + text + padding + padding;
  ImDrawList* list = ImGui::GetForegroundDrawList();
  list->AddRectFilled(min, max, theme::color(theme::opaqueWindowBackground()), 8 * s);
  list->AddRect(min, max, theme::color(ImVec4(toastGreen.x, toastGreen.y, toastGreen.z, 0.6f)), 8 * s, 0, s);
  list->AddText(font, size, min + padding, theme::color(toastGreen), toast.c_str(), nullptr, wrap);
  // The toast's box is kept for the report.
  toastArea = {{"x", min.x}, {"y", min.y}, {"width", max.x - min.x}, {"height", max.y - min.y}};
}

void SocialPanel::Impl::quiet(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The text goes to the draw list and does not move the cursor, so the Dummy reserves its height
// plus 8 scaled pixels.
void SocialPanel::Impl::heading(const char* text) {
  ImFont* font = headingFont ? headingFont : ImGui::GetFont();
  ImGui::GetWindowDrawList()->AddText(font, 24 * scale, ImGui::GetCursorScreenPos(), theme::color(social::ivory), text);
  ImGui::Dummy(ImVec2(0, 24 * scale + 8 * scale));
}

// The tinted rectangle is drawn first, so it shows even without the picture.
void SocialPanel::Impl::banner(ImVec2 position, ImVec2 size, float alpha) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end = position + size;
  list->AddRectFilled(position, end, theme::color(ImVec4(0.078f, 0.137f, 0.231f, 0.7f)), 7 * scale);
  if (headerArt.texture && size.x > 0 && size.y > 0) {
    // Cropped to the box: a wider box loses the picture's top and bottom equally, a narrower one
    // its left side (the right edge stays).
    const float box = size.x / size.y;
    const float picture = static_cast<float>(headerArt.width) / static_cast<float>(headerArt.height);
    ImVec2 uvMin(0, 0), uvMax(1, 1);
    // Box 600×100 (6) on a picture 1600×800 (2): shown is 1/3 and v runs from 1/3 to 2/3. Box 1 on
    // picture 2: u starts at 0.5, dropping the left half.
    if (box > picture) {
      const float shown = picture / box;
      uvMin.y = (1 - shown) / 2;
      uvMax.y = uvMin.y + shown;
    } else {
      uvMin.x = 1 - box / picture;
    }
    // The art's alpha also follows ImGui's global alpha.
    const ImU32 tint = ImGui::GetColorU32(ImVec4(1, 1, 1, alpha * ImGui::GetStyle().Alpha));
    list->AddImageRounded(static_cast<ImTextureID>(headerArt.texture), position, end, uvMin, uvMax, tint, 7 * scale);
  }
  list->AddRect(position, end, theme::color(ImVec4(0.89f, 0.706f, 0.369f, 0.22f)), 7 * scale);
}

void SocialPanel::Impl::surface(ImDrawList* list, ImVec2 min, ImVec2 max, int kind, float radius, float alpha) {
  if (materialsArt.texture) {
    // A nine-slice of one tile of the 2 × 2 sheet: corners keep their size, edges and centre stretch.
    const float tileU = (kind % 2) * 0.5f;
    const float tileV = (kind / 2 % 2) * 0.5f;
    // Each tile spans 0 to 0.5 in u and v; the corner slices take 0.0008 to 0.12 and 0.38 to
    // 0.4992, the middle 0.12 to 0.38.
    const float cuts[4] = {0.0008f, 0.12f, 0.38f, 0.4992f};
    // Corners are capped at 45% of the box's side, so the stretched middle never turns negative:
    // radius 12 on a 20-high box gives 9.
    const float cornerWidth = std::round(std::min(radius, 0.45f * (max.x - min.x)));
    const float cornerHeight = std::round(std::min(radius, 0.45f * (max.y - min.y)));
    const float xs[4] = {min.x, min.x + cornerWidth, max.x - cornerWidth, max.x};
    const float ys[4] = {min.y, min.y + cornerHeight, max.y - cornerHeight, max.y};
    const ImU32 tint = ImGui::GetColorU32(ImVec4(1, 1, 1, alpha * ImGui::GetStyle().Alpha));
    const auto art = static_cast<ImTextureID>(materialsArt.texture);
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        list->AddImage(art, ImVec2(xs[column], ys[row]), ImVec2(xs[column + 1], ys[row + 1]),
                       ImVec2(tileU + cuts[column], tileV + cuts[row]),
                       ImVec2(tileU + cuts[column + 1], tileV + cuts[row + 1]), tint);
    return;
  }
  // Without the art, kind 1 gets the lighter fill and every other kind the darker one.
  const ImVec4 colour = kind == 1 ? ImVec4(0.078f, 0.137f, 0.231f, alpha) : ImVec4(0.043f, 0.075f, 0.149f, alpha);
  list->AddRectFilled(min, max, theme::color(colour), 6 * scale);
}

// A negative width means the full width left on the line; the identifier is recorded for the
// report.
bool SocialPanel::Impl::act(const char* label, const char* identifier, ImVec2 size, bool primary) {
  if (size.x < 0) size.x = ImGui::GetContentRegionAvail().x;
  const bool pressed = theme::button(label, identifier, size, primary, scale);
  record(identifier);
  return pressed;
}

// Steps by whole UTF-8 sequences, read from each lead byte, so a cut never splits a character;
// keeps the longest prefix that fits together with the ellipsis. If even the first character does
// not fit, only "…" is returned.
std::string SocialPanel::Impl::fit(const std::string& text, float width) const {
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  const float ellipsis = ImGui::CalcTextSize("…").x;
  std::size_t end = 0;
  for (std::size_t next = 0; next < text.size();) {
    std::size_t step = 1;
    const auto lead = static_cast<unsigned char>(text[next]);
    if (lead >= 0xF0) step = 4;
    else if (lead >= 0xE0) step = 3;
    else if (lead >= 0xC0) step = 2;
    // Keeps a sequence cut short at the end of the string within its bounds.
    next = std::min(text.size(), next + step);
    if (ImGui::CalcTextSize(text.c_str(), text.c_str() + next).x + ellipsis > width) break;
    end = next;
  }
  return text.substr(0, end) + "…";
}

}  // namespace qrn
