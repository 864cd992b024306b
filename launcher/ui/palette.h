#pragma once
// The colours of the window's shell and game page.
#include <array>
#include <cstdint>

#include <imgui.h>

namespace oravel::palette {

inline constexpr ImU32 background = IM_COL32(14, 19, 27, 255);
inline constexpr ImU32 sidebar = IM_COL32(19, 25, 35, 255);
inline constexpr ImU32 raised = IM_COL32(22, 29, 40, 255);  // also the top bar
inline constexpr ImU32 line = IM_COL32(56, 68, 83, 255);
inline constexpr ImU32 text = IM_COL32(244, 246, 250, 255);
inline constexpr ImU32 muted = IM_COL32(165, 179, 197, 255);
inline constexpr ImU32 error = IM_COL32(251, 163, 146, 255);
inline constexpr ImU32 darkText = IM_COL32(14, 19, 27, 255);
inline constexpr ImU32 hover = IM_COL32(255, 255, 255, 0x16);
inline constexpr ImU32 focus = IM_COL32(138, 224, 201, 255);  // also the brand accent

inline ImU32 accent(const std::array<std::uint8_t, 4>& rgba) { return IM_COL32(rgba[0], rgba[1], rgba[2], rgba[3]); }

}  // namespace oravel::palette
