/*
 * Asks whether a named key went down by way of ImGui's key map.
 */
#include "launcher/ui/keys.h"

namespace qrn::ui {

bool keyPressed(ImGuiKey key, bool repeat) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat); }

}  // namespace qrn::ui
