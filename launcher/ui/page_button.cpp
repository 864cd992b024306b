/*
 * Draws a flat rounded button as an invisible ImGui item that takes clicks and keyboard focus,
 * then paints its fill, hover tint, focus outline and centred label on the given draw list. The
 * item is placed at the button's screen position before drawing, and a disabled button is disabled
 * for ImGui as well as drawn muted.
 */
#include "launcher/ui/page_button.h"

#include <imgui_internal.h>

#include "launcher/ui/palette.h"

namespace oravel {

// NavDisableHighlight is set while the mouse was last used, so the outline only shows during
// keyboard navigation.
bool navigationFocused() { return ImGui::IsItemFocused() && !GImGui->NavDisableHighlight; }

bool pageButton(ImDrawList* list, ImFont* font, const PageButton& button) {
  const ImVec2 min = button.position;
  const ImVec2 max(min.x + button.size.x, min.y + button.size.y);
  ImGui::SetCursorScreenPos(min);
  ImGui::BeginDisabled(!button.enabled);
  const bool pressed = ImGui::InvisibleButton(button.identifier, button.size);
  const bool hovered = ImGui::IsItemHovered();
  const bool focused = navigationFocused();
  ImGui::EndDisabled();

  list->AddRectFilled(min, max, button.enabled ? button.fill : palette::raised, 8.0f);
  if (hovered) list->AddRectFilled(min, max, palette::hover, 8.0f);
  if (focused) list->AddRect(min, max, palette::focus, 8.0f);
  const ImVec2 textSize = font->CalcTextSizeA(button.fontSize, FLT_MAX, 0.0f, button.label);
  // Vertical centring uses fontSize rather than the measured text height, so a single line of the
  // given size sits in the middle.
  const ImVec2 at(min.x + (button.size.x - textSize.x) / 2.0f, min.y + (button.size.y - button.fontSize) / 2.0f);
  list->AddText(font, button.fontSize, at, button.enabled ? button.labelColour : palette::muted, button.label);
  return pressed && button.enabled;
}

}  // namespace oravel
