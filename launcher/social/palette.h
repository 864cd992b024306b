#pragma once
// Colours the social panel's views share, beside the launcher's theme (launcher/ui/theme.h).
#include <imgui.h>

namespace qrn::social {

inline const ImVec4 ivory(0.965f, 0.925f, 0.847f, 1.0f);         // names and titles
inline const ImVec4 quietGrey(0.667f, 0.71f, 0.784f, 1.0f);      // dates, counters, placeholders
inline const ImVec4 pendingAmber(0.941f, 0.722f, 0.416f, 1.0f);  // what is not sent yet
inline const ImVec4 errorRed(0.941f, 0.42f, 0.408f, 1.0f);
inline const ImVec4 linkBlue(0.42f, 0.655f, 1.0f, 1.0f);

}  // namespace qrn::social
