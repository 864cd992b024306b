#pragma once
// The one way to ask whether a named key went down. Dear ImGui 1.86 keeps key state by the
// backend's key index, so a named key (ImGuiKey_Escape, ImGuiKey_Enter, ...) passed straight to
// IsKeyPressed reads some other key; this goes through the key map.
#include <imgui.h>

namespace qrn::ui {

// Whether the named key went down in this frame; with repeat, also its repeats while held.
bool keyPressed(ImGuiKey key, bool repeat = true);

}  // namespace qrn::ui
