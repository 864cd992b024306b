#pragma once
// The flat rounded button of the shell and the game page.
#include <imgui.h>

namespace oravel {

struct PageButton {
  const char* identifier;
  const char* label;
  ImVec2 position;
  ImVec2 size;
  float fontSize;
  ImU32 fill;
  ImU32 labelColour;
  bool enabled;
};

// True when pressed this frame. Disabled buttons are filled with the raised colour and label the
// muted colour.
bool pageButton(ImDrawList* list, ImFont* font, const PageButton& button);

// Whether the last item has keyboard focus while keyboard navigation is shown.
bool navigationFocused();

}  // namespace oravel
