/*
 * Implements the launcher's Dear ImGui theme. apply resets a style, takes its sizes from the
 * tokens and components of the shared layout document, and writes fixed colours; the other
 * functions draw straight into an ImDrawList. button ties most of them together: it merges a
 * document component with an override, sizes itself from padding and tokens, and submits an
 * InvisibleButton for input. It then layers a surface (enamel, gold plate, frame or nothing), then
 * the hover, press and focus overlays, then the possibly shortened label. Every colour passes
 * through color, so the style's global alpha also fades all the custom drawing.
 */
#include "launcher/ui/theme.h"

#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "launcher/ui/ui_document.h"

namespace qrn::theme {
namespace {

const qrn::ui::Document& document() { return qrn::ui::Document::shared(); }

// Every size lookup goes to the one shared document, and an unknown name throws there (the tests
// see "key '...' not found").
float token(std::string_view name) { return document().token(name); }

// Palette of the drawing operations.
const ImVec4 gold = rgba(227, 180, 94);
// apply writes these same channel values out as literals rather than using the constants. Changing
// a palette value here therefore alters the drawing operations but not the Dear ImGui style.
const ImVec4 paleGold = rgba(244, 215, 154);
const ImVec4 darkGold = rgba(155, 107, 47);
const ImVec4 focusIvory = rgba(255, 244, 204);
const ImVec4 ivory = rgba(246, 236, 216);
const ImVec4 muted = rgba(170, 181, 200);
const ImVec4 mana = rgba(107, 167, 255);
const ImVec4 night = rgba(7, 13, 24);
const ImVec4 navy = rgba(11, 19, 38);
const ImVec4 slate = rgba(20, 35, 59);

// Keeps the red, green and blue channels and replaces the alpha rather than multiplying it; color
// applies the global alpha afterwards.
ImVec4 withAlpha(ImVec4 colour, float alpha) { return ImVec4(colour.x, colour.y, colour.z, alpha); }


void gradient(ImDrawList* list, ImVec2 min, ImVec2 max, ImVec4 upperLeft, ImVec4 upperRight, ImVec4 lowerRight,
              ImVec4 lowerLeft) {
  // The corner colours go clockwise from the upper left, in AddRectFilledMultiColor's argument
  // order.
  list->AddRectFilledMultiColor(min, max, color(upperLeft), color(upperRight), color(lowerRight), color(lowerLeft));
}

// The three soft layers of a centred shadow, grown by 3, 2 then 1 times the scale.
void centredShadow(ImDrawList* list, ImVec2 min, ImVec2 max, float scale, float radius) {
  // Layers are drawn from the outermost inward with alpha 0.05, 0.10 then 0.15, so the overlapping
  // translucent rectangles darken toward the shape. At scale 2 the outer layer reaches 6 pixels
  // out, and its corner radius grows by the same amount.
  for (int n = 3; n >= 1; --n) {
    const float grow = static_cast<float>(n) * scale;
    list->AddRectFilled(ImVec2(min.x - grow, min.y - grow), ImVec2(max.x + grow, max.y + grow),
                        color(withAlpha(night, static_cast<float>(4 - n) * 0.05f)), radius + grow);
  }
}

// labelLeft and labelRight bound the label: the two diamonds sit beside it, never over it.
void goldPlate(ImDrawList* list, ImVec2 min, ImVec2 max, float s, float labelLeft, float labelRight) {
  const float height = max.y - min.y;
  // k is the horizontal depth of the pointed ends. For a 52-pixel plate at scale 1, 0.45 × 52 =
  // 23.4 is capped at 22; a short plate gets ends in proportion to its height.
  const float k = std::min(0.45f * height, 22.0f * s);
  const float mid = (min.y + max.y) / 2.0f;
  const ImVec2 hexagon[] = {{min.x + k, min.y}, {max.x - k, min.y}, {max.x, mid},
                            {max.x - k, max.y}, {min.x + k, max.y}, {min.x, mid}};
  // The drawing order is: the wide faint outline as a glow, the fill, the gradient over the
  // rectangular middle, the crisp outline, then the ivory highlight line on top.
  list->AddPolyline(hexagon, 6, color(withAlpha(gold, 0.15f)), ImDrawFlags_Closed, 8.0f * s);
  list->AddConvexPolyFilled(hexagon, 6, color(darkGold));
  gradient(list, ImVec2(min.x + k, min.y), ImVec2(max.x - k, max.y), gold, paleGold, darkGold, gold);
  list->AddPolyline(hexagon, 6, color(paleGold), ImDrawFlags_Closed, 1.5f * s);
  list->AddLine(ImVec2(min.x + k, min.y + 5.0f * s), ImVec2(max.x - k, min.y + 5.0f * s), color(focusIvory), s);
  const ImU32 ink = color(rgba(36, 24, 6));
  const float half = 3.0f * s;
  const float gap = 4.0f * s;
  // Each diamond sits 5·s inside its pointed end by default, but moves outward when the label is
  // closer, so that its inner tip stays gap away from the label. With s = 1, k = 22 and the label
  // starting at 20, left = min(27, 20 − 4 − 3) = 13.
  const float left = std::min(min.x + k + 5.0f * s, labelLeft - gap - half);
  const float right = std::max(max.x - k - 5.0f * s, labelRight + gap + half);
  // Too narrow a plate leaves no room beside the label: no ornaments then.
  if (left - half < min.x + 2.0f * s || right + half > max.x - 2.0f * s) return;
  for (const float x : {left, right}) {
    // Each diamond is a quad of half-width 3·s centred on (x, mid), in the dark ink that textColor
    // calls onGold.
    list->AddQuadFilled(ImVec2(x, mid - half), ImVec2(x + half, mid), ImVec2(x, mid + half), ImVec2(x - half, mid), ink);
  }
}

// Length in bytes of the last UTF-8 character of a non-empty text.
std::size_t lastCharacterLength(std::string_view text) {
  // Walks back over UTF-8 continuation bytes (10xxxxxx) and also counts the lead byte. For "aé",
  // the bytes 61 C3 A9 give 2. The size bound stops the walk on a text made only of continuation
  // bytes.
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[text.size() - length]) & 0xC0) == 0x80) ++length;
  return length;
}

}  // namespace

ImVec4 textColor(std::string_view name) {
  // Names match exactly and case-sensitively, so "Gold" or an empty name falls through to ivory.
  if (name == "gold") return gold;
  if (name == "muted") return muted;
  if (name == "onGold") return rgba(36, 24, 6);
  if (name == "success") return rgba(94, 207, 154);
  if (name == "danger") return rgba(240, 107, 104);
  if (name == "mana") return mana;
  if (name == "warning") return rgba(240, 184, 106);
  if (name == "focus") return focusIvory;
  return ivory;
}

void apply(ImGuiStyle& style, bool compact) {
  // Resetting to a fresh ImGuiStyle first means nothing from the caller's style survives, Alpha
  // included. StyleColorsDark then supplies any colour slot that is not overwritten below.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);

  // Compact mode uses the "tight" token for item spacing and the "card" component for window
  // padding, instead of "gap" and "panel". Frame padding always comes from "input".
  const float spacing = token(compact ? "tight" : "gap");
  style.WindowPadding = componentPadding(document().component(compact ? "card" : "panel"), 1.0f);
  style.FramePadding = componentPadding(document().component("input"), 1.0f);
  style.ItemSpacing = ImVec2(spacing, spacing);
  style.ItemInnerSpacing = ImVec2(spacing, spacing);
  // The vertical cell padding stays at "tight" in both modes.
  style.CellPadding = ImVec2(spacing, token("tight"));

  style.DisabledAlpha = 0.5f;
  style.WindowRounding = 0.0f;
  style.WindowBorderSize = 1.0f;
  style.ChildRounding = 4.0f;
  style.ChildBorderSize = 1.0f;
  style.PopupRounding = 4.0f;
  style.PopupBorderSize = 1.0f;
  style.FrameRounding = 4.0f;
  style.FrameBorderSize = 1.0f;
  style.ScrollbarSize = 10.0f;
  style.ScrollbarRounding = 3.0f;
  style.GrabRounding = 3.0f;

  // Dear ImGui 1.86 names: TabActive is the selected tab, TabUnfocused(Active) the dimmed ones,
  // NavHighlight the navigation cursor; it has no tab overlines and no link colour.
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = rgba(246, 236, 216, 1);
  c[ImGuiCol_TextDisabled] = rgba(170, 181, 200, 1);
  c[ImGuiCol_WindowBg] = rgba(11, 19, 38, 0.98f);
  c[ImGuiCol_ChildBg] = rgba(7, 13, 24, 0);
  c[ImGuiCol_PopupBg] = rgba(11, 19, 38, 0.995f);
  c[ImGuiCol_Border] = rgba(170, 181, 200, 0.27f);
  c[ImGuiCol_BorderShadow] = rgba(7, 13, 24, 0.40f);
  c[ImGuiCol_FrameBg] = rgba(20, 35, 59, 1);
  c[ImGuiCol_FrameBgHovered] = rgba(38, 59, 82, 1);
  c[ImGuiCol_FrameBgActive] = rgba(42, 59, 74, 1);
  c[ImGuiCol_TitleBg] = rgba(7, 13, 24, 1);
  c[ImGuiCol_TitleBgActive] = rgba(20, 35, 59, 1);
  c[ImGuiCol_TitleBgCollapsed] = rgba(11, 19, 38, 1);
  c[ImGuiCol_MenuBarBg] = rgba(11, 19, 38, 1);
  c[ImGuiCol_ScrollbarBg] = rgba(7, 13, 24, 0.50f);
  c[ImGuiCol_ScrollbarGrab] = rgba(170, 181, 200, 0.50f);
  c[ImGuiCol_ScrollbarGrabHovered] = rgba(227, 180, 94, 1);
  c[ImGuiCol_ScrollbarGrabActive] = rgba(255, 244, 204, 1);
  c[ImGuiCol_CheckMark] = rgba(227, 180, 94, 1);
  c[ImGuiCol_SliderGrab] = rgba(227, 180, 94, 1);
  c[ImGuiCol_SliderGrabActive] = rgba(255, 244, 204, 1);
  c[ImGuiCol_Button] = rgba(20, 35, 59, 1);
  c[ImGuiCol_ButtonHovered] = rgba(57, 51, 35, 1);
  c[ImGuiCol_ButtonActive] = rgba(82, 64, 42, 1);
  c[ImGuiCol_Header] = rgba(34, 53, 74, 1);
  c[ImGuiCol_HeaderHovered] = rgba(48, 67, 89, 1);
  c[ImGuiCol_HeaderActive] = rgba(59, 72, 88, 1);
  c[ImGuiCol_Separator] = rgba(227, 180, 94, 0.28f);
  c[ImGuiCol_SeparatorHovered] = rgba(227, 180, 94, 1);
  c[ImGuiCol_SeparatorActive] = rgba(255, 244, 204, 1);
  c[ImGuiCol_ResizeGrip] = rgba(227, 180, 94, 0.25f);
  c[ImGuiCol_ResizeGripHovered] = rgba(227, 180, 94, 0.70f);
  c[ImGuiCol_ResizeGripActive] = rgba(227, 180, 94, 1);
  c[ImGuiCol_TabHovered] = rgba(68, 59, 42, 1);
  c[ImGuiCol_Tab] = rgba(20, 35, 59, 1);
  c[ImGuiCol_TabActive] = rgba(58, 48, 32, 1);
  c[ImGuiCol_TabUnfocused] = rgba(11, 19, 38, 1);
  c[ImGuiCol_TabUnfocusedActive] = rgba(20, 35, 59, 1);
  c[ImGuiCol_PlotLines] = rgba(107, 167, 255, 1);
  c[ImGuiCol_PlotLinesHovered] = rgba(255, 244, 204, 1);
  c[ImGuiCol_PlotHistogram] = rgba(227, 180, 94, 1);
  c[ImGuiCol_PlotHistogramHovered] = rgba(244, 215, 154, 1);
  c[ImGuiCol_TableHeaderBg] = rgba(20, 35, 59, 1);
  c[ImGuiCol_TableBorderStrong] = rgba(227, 180, 94, 0.35f);
  c[ImGuiCol_TableBorderLight] = rgba(170, 181, 200, 0.15f);
  c[ImGuiCol_TableRowBg] = rgba(11, 19, 38, 0);
  c[ImGuiCol_TableRowBgAlt] = rgba(20, 35, 59, 0.45f);
  c[ImGuiCol_TextSelectedBg] = rgba(107, 167, 255, 0.30f);
  c[ImGuiCol_DragDropTarget] = rgba(227, 180, 94, 1);
  c[ImGuiCol_NavHighlight] = rgba(255, 244, 204, 1);
  c[ImGuiCol_NavWindowingHighlight] = rgba(255, 244, 204, 1);
  c[ImGuiCol_NavWindowingDimBg] = rgba(7, 13, 24, 0.70f);
  c[ImGuiCol_ModalWindowDimBg] = rgba(7, 13, 24, 0.80f);
}

// Writes into the current context's style, so a Dear ImGui context must exist.
void apply(bool compact) { apply(ImGui::GetStyle(), compact); }

ImU32 color(const ImVec4& colour) {
  // Multiplying by the style's Alpha makes hand-drawn shapes fade together with Dear ImGui's own
  // widgets: an alpha of 0.8 under a global alpha of 0.5 packs as 0.4.
  return ImGui::ColorConvertFloat4ToU32(withAlpha(colour, colour.w * ImGui::GetStyle().Alpha));
}

float length(const nlohmann::json& value) {
  // A string is a token name resolved by the shared document. Any other value goes through
  // get<float>, where, as the tests show, booleans give 1 or 0.
  if (value.is_string()) return token(value.get_ref<const std::string&>());
  return value.get<float>();
}

ImVec2 componentPadding(const nlohmann::json& component, float scale) {
  // value() copies the entry, or a 0 default, so an absent padding yields (0, 0). An array of any
  // length other than 2 falls through to length, which rejects it. Example: {"gap", 3} at scale 2
  // gives (24, 6) with gap at 12.
  const nlohmann::json padding = component.value("padding", nlohmann::json(0));
  if (padding.is_array() && padding.size() == 2) return ImVec2(length(padding[0]) * scale, length(padding[1]) * scale);
  const float both = length(padding) * scale;
  return ImVec2(both, both);
}

void frame(ImDrawList* list, ImVec2 min, ImVec2 max, float s, bool highlighted, const ImVec4& colour, bool filled,
           bool compact) {
  // t is the chamfer cut at each corner, capped at a fifth of the height so that short frames keep
  // straight sides. A frame 60 pixels high at scale 1 gives min(12, 8) = 8 with tight at 8.
  const float t = std::min(0.2f * (max.y - min.y), token("tight") * s);
  // The eight points run clockwise from the left end of the top edge, cutting each corner
  // diagonally by t.
  const ImVec2 outline[] = {{min.x + t, min.y}, {max.x - t, min.y}, {max.x, min.y + t}, {max.x, max.y - t},
                            {max.x - t, max.y}, {min.x + t, max.y}, {min.x, max.y - t}, {min.x, min.y + t}};
  if (filled) list->AddConvexPolyFilled(outline, 8, color(withAlpha(navy, 0.97f)));
  // A highlight draws a wide faint glow, then a 1.7·s line in the given colour. Otherwise there is
  // only a thin gold line, fainter when compact.
  if (highlighted) {
    list->AddPolyline(outline, 8, color(withAlpha(colour, 0.12f)), ImDrawFlags_Closed, 6.0f * s);
    list->AddPolyline(outline, 8, color(colour), ImDrawFlags_Closed, 1.7f * s);
  } else {
    list->AddPolyline(outline, 8, color(withAlpha(gold, compact ? 0.30f : 0.48f)), ImDrawFlags_Closed, s);
  }
  if (compact) return;
  const ImU32 ornament = color(gold);
  // Each corner gets an L of two gold lines anchored 4·s inside it. The lines start t from the
  // anchor and run to 19·s along the edges; dx and dy point inward, so both lines stay within the
  // frame.
  for (const bool left : {true, false}) {
    for (const bool top : {true, false}) {
      const float dx = left ? 1.0f : -1.0f;
      const float dy = top ? 1.0f : -1.0f;
      const ImVec2 corner(left ? min.x + 4.0f * s : max.x - 4.0f * s, top ? min.y + 4.0f * s : max.y - 4.0f * s);
      list->AddLine(ImVec2(corner.x + dx * t, corner.y), ImVec2(corner.x + dx * 19.0f * s, corner.y), ornament, s);
      list->AddLine(ImVec2(corner.x, corner.y + dy * t), ImVec2(corner.x, corner.y + dy * 19.0f * s), ornament, s);
    }
  }
}

void enamel(ImDrawList* list, ImVec2 min, ImVec2 max, float s, const nlohmann::json& component, bool hovered) {
  const bool selected = component.value("selected", false);
  const float r = component.value("radius", 4.0f) * s;
  float drop = 0.0f;
  // A centred shadow and a drop exclude each other: with centeredShadow the drop stays 0.
  // Otherwise the component's shadow, capped at 12% of the height, raises the bottom of both
  // gradients so the dark base shows beneath them as a ledge. Example: shadow 4 on a 50-pixel
  // button at scale 1 gives min(6, 4) = 4.
  if (component.value("centeredShadow", false)) {
    centredShadow(list, min, max, s, r);
  } else {
    drop = std::min(0.12f * (max.y - min.y), component.value("shadow", 0.0f) * s);
  }
  list->AddRectFilled(min, max, color(withAlpha(night, 0.85f)), r);

  const ImVec2 depthMax(max.x, max.y - drop);
  gradient(list, min, depthMax, selected ? rgba(53, 66, 82) : rgba(32, 49, 72), slate, night, navy);
  // The gloss defaults to 0.1 and gains 0.08 under the mouse. It sets the pale gold alpha at the
  // upper left, and 30% of that value in mana at the upper right.
  const float g = component.value("gloss", 0.1f) + (hovered ? 0.08f : 0.0f);
  gradient(list, min, depthMax, withAlpha(paleGold, g), withAlpha(mana, 0.3f * g), withAlpha(night, 0.08f),
           withAlpha(night, 0.12f));

  // Selected takes precedence over hovered for the border strength.
  const ImVec4 border = selected ? withAlpha(gold, 0.90f) : hovered ? withAlpha(gold, 0.65f) : withAlpha(muted, 0.32f);
  list->AddRect(min, max, color(border), r, 0, s);
  list->AddLine(ImVec2(min.x + r, min.y + s), ImVec2(max.x - r, min.y + s),
                color(withAlpha(ivory, selected ? 0.16f : 0.08f)), s);
  // The gold bar inset down the left side is drawn only for a navigation component that is not
  // selected.
  if (!selected && component.value("navigation", false)) {
    list->AddRectFilled(ImVec2(min.x + 5.0f * s, min.y + 8.0f * s), ImVec2(min.x + 8.0f * s, max.y - 8.0f * s),
                        color(gold), s);
  }
}

void scaleText(float scale) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Dear ImGui's text size is FontGlobalScale × the window's scale × its parent's scale, so
  // dividing cancels both. With global 1, parent 1.25 and scale 1.6, the window scale becomes
  // 1.28, and 1.28 × 1.25 = 1.6.
  const float parent = window->ParentWindow ? window->ParentWindow->FontWindowScale : 1.0f;
  ImGui::SetWindowFontScale(scale / (ImGui::GetIO().FontGlobalScale * parent));
}

void tooltip(std::string_view text, float scale) {
  // BeginTooltip makes the tooltip the current window, so scaleText and GetFontSize apply to it,
  // and the wrap width of 32 font sizes grows with the scale.
  ImGui::BeginTooltip();
  scaleText(scale);
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
  // Passing the end pointer means the view needs no terminating null, and its text is never
  // treated as a format string.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

ImVec4 opaqueWindowBackground() {
  ImVec4 colour = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // Only the alpha changes. The colour is read from the current style on each call, so it follows
  // apply.
  colour.w = 1.0f;
  return colour;
}

std::string fitLabel(std::string_view label, float maxWidth) {
  // Widths are measured in the current font size, so the result depends on the font and window
  // scale in effect when it is called.
  if (ImGui::CalcTextSize(label.data(), label.data() + label.size()).x <= maxWidth) return std::string(label);
  std::string_view cut = label;
  // Removes one whole character per step and measures the candidate together with its ellipsis.
  // The kept prefix is therefore the longest that fits, at the cost of one measurement per removed
  // character.
  while (!cut.empty()) {
    cut.remove_suffix(lastCharacterLength(cut));
    const std::string candidate = std::string(cut) + "…";
    if (ImGui::CalcTextSize(candidate.c_str()).x <= maxWidth) return candidate;
  }
  // When even one character plus the ellipsis is too wide, the bare ellipsis is returned, even
  // though it may exceed maxWidth.
  return "…";
}

bool button(std::string_view label, const char* identifier, ImVec2 size, bool primary, float s,
            const nlohmann::json& componentOverride) {
  nlohmann::json component = document().component(primary ? "primary" : "button");
  // update replaces top-level keys of the copy, so an override of {"surface": "bare"} keeps the
  // base padding. A non-object override throws before anything is submitted.
  if (!componentOverride.is_null()) component.update(componentOverride);

  const ImVec2 padding = componentPadding(component, s);
  const ImVec2 textSize = ImGui::CalcTextSize(label.data(), label.data() + label.size());

  float width = size.x;
  // Automatic width: if the rest of the line cannot hold even an ellipsis plus padding, the button
  // first moves to a new line. It then takes its text width plus padding, limited to the space
  // left and never below 1.
  if (width <= 0.0f) {
    float available = ImGui::GetContentRegionAvail().x;
    if (available < ImGui::CalcTextSize("…").x + 2.0f * padding.x) {
      ImGui::NewLine();
      available = ImGui::GetContentRegionAvail().x;
    }
    width = std::max(1.0f, std::min(textSize.x + 2.0f * padding.x, available));
  }
  // The height is the largest of three values: the requested or component height, the text plus
  // padding, and the primary or control token times the scale. A requested height of 10 therefore
  // still gives the control height.
  float height = size.y > 0.0f ? size.y : length(component.value("height", nlohmann::json(0))) * s;
  height = std::max({textSize.y + 2.0f * padding.y, token(primary ? "primary" : "control") * s, height});

  // The label is fitted to the inner width; shortened later decides whether hovering shows the
  // whole label.
  const std::string shown = fitLabel(label, std::max(1.0f, width - 2.0f * padding.x));
  const bool shortened = shown != label;

  // The invisible button takes the input and the layout space; the item queries below read this
  // item's state and rectangle.
  const bool pressed = ImGui::InvisibleButton(identifier, ImVec2(width, height));
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  // The focus ring is suppressed while Dear ImGui hides its navigation cursor.
  const bool focused = ImGui::IsItemFocused() && !ImGui::GetCurrentContext()->NavDisableHighlight;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList* list = ImGui::GetWindowDrawList();

  const std::string surface = component.value("surface", std::string("card"));
  const bool shadowed = component.value("centeredShadow", false);
  // A quiet surface gets its shadow from enamel, which reads the same key, so it is not drawn here
  // as well.
  if (shadowed && surface != "quiet") centredShadow(list, min, max, s, 4.0f);

  const ImVec2 shownSize = ImGui::CalcTextSize(shown.c_str());
  // "start" places the text at the left padding; any other value centres the shown, possibly
  // shortened, text.
  const float textX = component.value("alignText", std::string("center")) == "start" ? padding.x
                                                                                     : (width - shownSize.x) / 2.0f;
  const ImVec2 textPosition(min.x + textX, min.y + (height - shownSize.y) / 2.0f);

  const ImVec2 inset(8.0f * s, 3.0f * s);
  const bool bare = surface == "bare";
  // Any other surface, including the default card, gets the gold plate when primary, or otherwise
  // the navy gradient with a frame that lights up in gold under the mouse.
  if (surface == "quiet") {
    enamel(list, min, max, s, component, hovered);
  } else if (bare) {
    if (hovered || focused) {
      list->AddRectFilled(min, max, color(withAlpha(slate, 0.65f)), component.value("radius", 4.0f) * s);
    }
  } else if (primary) {
    // Passing the shown label's extent keeps the plate's diamonds clear of it.
    goldPlate(list, min, max, s, textPosition.x, textPosition.x + shownSize.x);
  } else {
    gradient(list, min, max, navy, slate, night, navy);
    frame(list, min, max, s, hovered, gold, false, false);
  }
  // A bare button that is neither hovered nor focused gets only the pressed overlay.
  if (hovered) {
    gradient(list, min + inset, max - inset, withAlpha(paleGold, 0.14f), withAlpha(paleGold, 0.09f),
             withAlpha(darkGold, 0.02f), withAlpha(darkGold, 0.05f));
  }
  // The press darkening and the focus ring apply to every surface; the darkening stays within the
  // same inset as the hover gloss.
  if (held) list->AddRectFilled(min + inset, max - inset, color(withAlpha(night, 0.20f)));
  if (focused) {
    list->AddRect(min + ImVec2(2.0f * s, 2.0f * s), max - ImVec2(2.0f * s, 2.0f * s), color(focusIvory), 1.0f, 0,
                  1.5f * s);
  }

  if (shadowed) {
    const ImU32 shadow = color(withAlpha(night, 0.9f));
    // With a centred shadow, the label is first stamped four times in near-opaque night, one pixel
    // left, right, up and down, outlining it before the real text is drawn over it.
    for (const ImVec2 offset : {ImVec2(-1, 0), ImVec2(1, 0), ImVec2(0, -1), ImVec2(0, 1)})
      list->AddText(textPosition + offset, shadow, shown.c_str());
  }
  // A selected component always shows gold text, whatever its "color".
  const ImVec4 textColour = component.value("selected", false)
                                ? gold
                                : textColor(component.value("color", std::string("ivory")));
  list->AddText(textPosition, color(textColour), shown.c_str());

  // The tooltip carries the full label at the interface scale.
  if (hovered && shortened) tooltip(label, s);
  return pressed;
}

}  // namespace qrn::theme
