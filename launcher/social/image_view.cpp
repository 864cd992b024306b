// Pictures in the chat: inline message images (downloaded only once they are on screen), the
// attachment preview, and the viewer that shows one image large.
#include <imgui.h>

#include <algorithm>

#include "launcher/social/palette.h"
#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/keys.h"

namespace qrn {

namespace {

// Fill behind a thumbnail, visible around images whose shape differs from the box.
const ImVec4 previewFill(0.078f, 0.137f, 0.231f, 1.0f);

ImTextureID textureId(const SocialPanel::Impl::Texture& texture) { return static_cast<ImTextureID>(texture.texture); }

}  // namespace

// Draws a picture in one of two modes. A thumbnail is a fixed clickable box with the image fitted
// and centred inside, or "…" until its texture exists. An inline image is sized to the picture and
// never enlarged; off screen it only reserves space, and it reports loading, or failure with a
// retry. A click in either mode sets previewImage and openImageViewer, which drawImageViewer
// consumes.
void SocialPanel::Impl::image(const std::string& id, float maxWidth, float maxHeight, const std::string& item,
                              bool thumbnail) {
  const float s = scale;
  if (thumbnail) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // The whole box is one button, so a letterboxed image can be clicked anywhere in it;
    // record(item) follows it so it refers to the button.
    const bool pressed = ImGui::InvisibleButton(item.c_str(), ImVec2(maxWidth, maxHeight));
    record(item);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(origin, ImVec2(origin.x + maxWidth, origin.y + maxHeight),
                        ImGui::GetColorU32(previewFill), 4 * s);
    if (const Texture* shown = texture(id)) {
      // No 1.0 cap here, so a small image is enlarged to fill the box. Example: 400×200 in 120×120
      // gives fit = min(0.3, 0.6) = 0.3, so 120×60 centred 30 from the top.
      const float fit = std::min(maxWidth / shown->width, maxHeight / shown->height);
      const ImVec2 size(shown->width * fit, shown->height * fit);
      const ImVec2 min(origin.x + (maxWidth - size.x) / 2, origin.y + (maxHeight - size.y) / 2);
      list->AddImage(textureId(*shown), min, ImVec2(min.x + size.x, min.y + size.y));
    } else {
      list->AddText(ImVec2(origin.x + 0.3f * maxWidth, origin.y + 0.35f * maxHeight), ImGui::GetColorU32(social::quietGrey),
                    "…");
    }
    if (pressed) {
      previewImage = id;
      openImageViewer = true;
    }
    return;
  }

  const auto scaleFor = [&](float width, float height) {
    // Capped at 1 so inline images are only shrunk: 1000×500 in 300×240 gives 300×150, while
    // 100×50 stays 100×50.
    return std::min({maxWidth / width, 1.0f, maxHeight / height});
  };
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The test covers the largest box the image could take, so texture(id) is reached only for
  // images that may be seen.
  if (!ImGui::IsRectVisible(ImVec2(maxWidth, maxHeight))) {
    // Off screen: nothing is downloaded, only the place the image takes is kept.
    const auto known = imageSizes.find(id);
    if (known != imageSizes.end() && known->second.x > 0 && known->second.y > 0) {
      const float fit = scaleFor(known->second.x, known->second.y);
      // Each side is at least 1 pixel so the reserved item never collapses.
      ImGui::Dummy(ImVec2(std::max(known->second.x * fit, 1.0f), std::max(known->second.y * fit, 1.0f)));
    } else {
      // With no known size the reserved height matches the loading placeholder's.
      ImGui::Dummy(ImVec2(maxWidth, 50 * s));
    }
    return;
  }
  (void)origin;
  if (const Texture* shown = texture(id)) {
    const float fit = scaleFor(static_cast<float>(shown->width), static_cast<float>(shown->height));
    ImGui::Image(textureId(*shown), ImVec2(std::max(shown->width * fit, 1.0f), std::max(shown->height * fit, 1.0f)));
    record(item);
    if (ImGui::IsItemHovered()) theme::tooltip("Agrandir l’image", scale);
    if (ImGui::IsItemClicked()) {
      previewImage = id;
      openImageViewer = true;
    }
    return;
  }
  // No texture and no recorded failure means the image is still loading.
  if (mediaFailed.count(id) == 0) {
    ImGui::TextDisabled("Chargement de l’image…");
    ImGui::Dummy(ImVec2(maxWidth, 50 * s));
    return;
  }
  ImGui::TextDisabled("Image indisponible");
  // A retry is offered only when the id is not in mediaRefused. Erasing it from mediaFailed puts
  // the image back in the loading state.
  if (mediaRefused.count(id) == 0 && act("Réessayer", ("retry-image:" + id).c_str(), ImVec2(0, 34 * s))) {
    mediaFailed.erase(id);
    changed = true;
  }
}

// openImageViewer is a one-shot flag, turned into OpenPopup here so the popup is opened in the
// same ID scope as BeginPopupModal. The title bar's close sets keep, and the button or Escape
// closes the popup too.
void SocialPanel::Impl::drawImageViewer() {
  const float s = scale;
  if (openImageViewer) {
    ImGui::OpenPopup("Image partagée");
    openImageViewer = false;
  }
  bool keep = true;
  if (!ImGui::BeginPopupModal("Image partagée", &keep,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  theme::scaleText(s);
  // Without a texture for previewImage the modal shows only the close button.
  if (const Texture* shown = texture(previewImage)) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Never enlarged, and clamped at 0 on tiny displays. Example: display 1280×760, s = 1, image
    // 2000×1000 gives min(0.6, 0.59, 1) = 0.59, so 1180×590.
    const float fit = std::max(0.0f, std::min({(display.y - 160 * s) / shown->height,
                                               (display.x - 100 * s) / shown->width, 1.0f}));
    ImGui::Image(textureId(*shown), ImVec2(shown->width * fit, shown->height * fit));
    record("shared-image");
  }
  if (act("Fermer", "close-image", ImVec2(0, 0)) || ui::keyPressed(ImGuiKey_Escape))
    ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace qrn
