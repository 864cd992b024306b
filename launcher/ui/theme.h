#pragma once
// The launcher's drawing theme for Dear ImGui: the style setup and the drawing operations shared
// by the window and the social panel. Sizes come from the interface layout document
// (qrn::ui::Document::shared()); colours are fixed here.
//
// Colours are ImVec4 in Dear ImGui's convention (each channel 0-1). rgba() builds one from the
// studio's palette notation: red, green, blue in 0-255 and alpha in 0-1.
#include <string>
#include <string_view>

#include <imgui.h>
#include <nlohmann/json.hpp>

namespace qrn {

inline ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
inline ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

}  // namespace qrn

namespace qrn::theme {

inline ImVec4 rgba(float red, float green, float blue, float alpha = 1.0f) {
  return ImVec4(red / 255.0f, green / 255.0f, blue / 255.0f, alpha);
}

// Text colour of a component's "color" name: "gold", "muted", "onGold", "success", "danger",
// "mana", "warning", "focus"; "ivory" and any other name give ivory. All opaque.
ImVec4 textColor(std::string_view name);

// Sets the current Dear ImGui style (the window calls apply(false) once; compact is the tighter
// variant). The second form fills a given style and needs no Dear ImGui context.
void apply(bool compact = false);
void apply(ImGuiStyle& style, bool compact);

// Makes the current window's text `scale` times the fonts' own size, whatever the scale of the
// window it sits in (Dear ImGui multiplies a window's text scale by its parent's only). Call it
// right after Begin, BeginChild or BeginPopup*.
void scaleText(float scale);

// A tooltip of the text at the interface scale, wrapped at 32 times the font size.
void tooltip(std::string_view text, float scale);

// The style's window background at full alpha, for windows drawn over the page's text.
ImVec4 opaqueWindowBackground();

// Packs a colour, its alpha multiplied by the current style's global alpha.
ImU32 color(const ImVec4& rgba);

// A number (or boolean) as a float; a string as the spacing token of that name. Any other type
// throws the JSON library's "type must be number, but is ..." error.
float length(const nlohmann::json& value);

// The component's "padding" (0 when absent) times scale: a two-element array gives (x, y), a
// number or token name gives its value twice. A component that is not an object throws the JSON
// library's "cannot use value() with ..." error.
ImVec2 componentPadding(const nlohmann::json& component, float scale);

// A chamfered frame, with corner ornaments unless compact. The colour is used only when
// highlighted.
void frame(ImDrawList* list, ImVec2 min, ImVec2 max, float scale, bool highlighted, const ImVec4& colour,
           bool filled, bool compact);

// The "quiet" enamel surface of a component ("selected", "radius", "centeredShadow", "shadow",
// "gloss", "navigation").
void enamel(ImDrawList* list, ImVec2 min, ImVec2 max, float scale, const nlohmann::json& component, bool hovered);

// The label as a button of that inner width shows it: whole when it fits in the current font,
// else cut at a UTF-8 character boundary and followed by "…".
std::string fitLabel(std::string_view label, float maxWidth);

// A themed button drawn in the current window: the "primary" or "button" component, whose keys
// the override's replace (null means no override). A size component <= 0 is automatic. A label
// too wide for the button is cut with "…" and shown whole in a tooltip. True when pressed.
bool button(std::string_view label, const char* identifier, ImVec2 size, bool primary, float scale,
            const nlohmann::json& componentOverride = nullptr);

}  // namespace qrn::theme
