// The dialog's game settings are not part of this release yet; it opens and closes.
#include "launcher/window/settings_dialog.h"

#include <imgui.h>

namespace oravel {

void settingsDialog(WindowState& state) {
  if (state.openSettings) {
    ImGui::OpenPopup("Paramètres");
    ImGui::SetNextWindowSize(ImVec2(580, 0));
    state.openSettings = false;
  }
  if (!ImGui::BeginPopupModal("Paramètres", nullptr,
                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  ImGui::Dummy(ImGui::GetStyle().ItemSpacing);
  if (ImGui::Button("Fermer")) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace oravel
