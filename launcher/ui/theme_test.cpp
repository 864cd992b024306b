/*
 * Tests the theme functions against the shared layout document and a headless Dear ImGui context.
 * The pure helpers (length, componentPadding, textColor, and apply on a detached style) run
 * without a context. The drawing tests capture the vertices that one call appends to a single
 * window's draw list, then compare their colours, alphas and positions. The interaction tests move
 * the mouse and run several frames per state. The expected sizes (tight 8, gap 12, control 40,
 * primary 52, button padding 16) are the shared document's values, so they must change along with
 * it.
 */
#include "launcher/ui/theme.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "tests/support/failure.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using oravel::testing::failureOf;
namespace theme = qrn::theme;

// A headless Dear ImGui context with the built-in font; each frame draws into one fixed window.
class ImGuiFrame : public ::testing::Test {
 protected:
  // The font atlas must be built, here by requesting its RGBA pixels, before NewFrame can run. A
  // null IniFilename keeps the test from reading or writing a settings file.
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // Each call is a full frame with no Render. The window sits at the origin with a fixed size and
  // no decorations, so item positions depend only on the style's window padding.
  template <typename Draw>
  void frame(Draw draw, ImVec2 windowSize = ImVec2(600, 400)) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(windowSize);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw(ImGui::GetWindowDrawList());
    ImGui::End();
    ImGui::EndFrame();
  }

  // The vertices a drawing call adds to the list.
  template <typename Draw>
  std::vector<ImDrawVert> verticesOf(Draw draw) {
    // Only vertices appended after the recorded size are kept, which excludes anything the window
    // drew earlier. button ignores the list argument but draws into this same window list, so its
    // vertices are captured too.
    std::vector<ImDrawVert> added;
    frame([&](ImDrawList* list) {
      const int before = list->VtxBuffer.Size;
      draw(list);
      added.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
    });
    return added;
  }

  static bool tooltipShown() {
    // ##Tooltip_00 is the name Dear ImGui gives the first tooltip window. Active is set only for
    // windows submitted in the latest frame, so a tooltip from an earlier frame does not count.
    ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
    return tooltip != nullptr && tooltip->Active;
  }
};

unsigned alphaOf(ImU32 colour) { return (colour >> IM_COL32_A_SHIFT) & 0xFF; }
unsigned alphaOf(const ImDrawVert& vertex) { return alphaOf(vertex.col); }
// XOR leaves bits set only where the channels differ. Masking the low 24 bits compares red, green
// and blue and ignores the alpha byte, so an IM_COL32 value with alpha 0 serves as a plain colour.
bool sameRgb(ImU32 a, ImU32 b) { return ((a ^ b) & 0x00FFFFFF) == 0; }

TEST(ThemeLength, NumbersBooleansAndTokens) {
  // tight and primary are token names resolved by the shared document; true and false show that
  // booleans convert to 1 and 0.
  const std::pair<json, float> cases[] = {
      {12, 12.0f}, {2.5, 2.5f}, {true, 1.0f}, {false, 0.0f}, {"tight", 8.0f}, {"primary", 52.0f}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(theme::length(value), expected) << value;

  // null, arrays and objects reach get<float> and throw; an unknown token name fails in the
  // document lookup instead.
  for (const json& value : {json(nullptr), json::array({1, 2}), json::object()}) {
    EXPECT_THAT(failureOf([&] { theme::length(value); }), HasSubstr("type must be number, but is ")) << value;
  }
  EXPECT_THAT(failureOf([] { theme::length("enormous"); }), HasSubstr("key 'enormous' not found"));
}

TEST(ThemeComponentPadding, FormsAtSeveralScales) {
  struct Case {
    json component;
    float scale;
    ImVec2 expected;
  };
  // The token rows pin the document values used here, card 16, gap 12, unit 4 and control 40, each
  // multiplied by the scale. For example, {"gap", 3} at 2 gives (24, 6).
  const Case cases[] = {
      {json::object(), 2.0f, {0, 0}},
      {{{"padding", 6}}, 1.0f, {6, 6}},
      {{{"padding", 6}}, 1.5f, {9, 9}},
      {{{"padding", "card"}}, 2.0f, {32, 32}},
      {{{"padding", {16, 8}}}, 1.0f, {16, 8}},
      {{{"padding", {"gap", 3}}}, 2.0f, {24, 6}},
      {{{"padding", {"unit", "control"}}}, 0.5f, {2, 20}},
  };
  for (const Case& c : cases) {
    const ImVec2 padding = theme::componentPadding(c.component, c.scale);
    EXPECT_EQ(padding.x, c.expected.x) << c.component << " at " << c.scale;
    EXPECT_EQ(padding.y, c.expected.y) << c.component << " at " << c.scale;
  }
  // A component that is not an object fails in value(). A three-element padding is not the pair
  // form, so length rejects the whole array.
  EXPECT_THAT(failureOf([] { theme::componentPadding(json::array({1}), 1.0f); }),
              HasSubstr("cannot use value() with array"));
  EXPECT_THAT(failureOf([] { theme::componentPadding({{"padding", {1, 2, 3}}}, 1.0f); }),
              HasSubstr("type must be number, but is array"));
}

TEST(ThemeTextColor, NamesAndFallback) {
  // Lookups are exact: "Gold" and the empty name fall back to ivory.
  const std::pair<const char*, ImVec4> cases[] = {
      {"gold", theme::rgba(227, 180, 94)},    {"muted", theme::rgba(170, 181, 200)},
      {"onGold", theme::rgba(36, 24, 6)},     {"success", theme::rgba(94, 207, 154)},
      {"danger", theme::rgba(240, 107, 104)}, {"mana", theme::rgba(107, 167, 255)},
      {"warning", theme::rgba(240, 184, 106)}, {"focus", theme::rgba(255, 244, 204)},
      {"ivory", theme::rgba(246, 236, 216)},  {"Gold", theme::rgba(246, 236, 216)},
      {"", theme::rgba(246, 236, 216)},
  };
  for (const auto& [name, expected] : cases) {
    const ImVec4 colour = theme::textColor(name);
    // Colours are compared packed, in 8 bits per channel, and every result must be fully opaque.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(colour), ImGui::ColorConvertFloat4ToU32(expected)) << name;
    EXPECT_EQ(colour.w, 1.0f) << name;
  }
}

TEST(ThemeApply, RegularAndCompactStyles) {
  struct Case {
    bool compact;
    ImVec2 windowPadding;
    float spacing;
  };
  // Regular style takes the panel padding of 32 and gap spacing of 12; compact takes 16 and the
  // tight spacing of 8. The frame padding (16, 12) comes from the input component in both.
  for (const Case& c : {Case{false, {32, 32}, 12}, Case{true, {16, 16}, 8}}) {
    ImGuiStyle style;
    style.Alpha = 0.25f;  // reset to the defaults first
    style.ScrollbarSize = 99;
    theme::apply(style, c.compact);
    EXPECT_EQ(style.Alpha, 1.0f);
    EXPECT_EQ(style.WindowPadding.x, c.windowPadding.x);
    EXPECT_EQ(style.WindowPadding.y, c.windowPadding.y);
    EXPECT_EQ(style.FramePadding.x, 16);
    EXPECT_EQ(style.FramePadding.y, 12);
    EXPECT_EQ(style.ItemSpacing.x, c.spacing);
    EXPECT_EQ(style.ItemInnerSpacing.y, c.spacing);
    EXPECT_EQ(style.CellPadding.x, c.spacing);
    EXPECT_EQ(style.CellPadding.y, 8);
    EXPECT_EQ(style.ScrollbarSize, 10);
    EXPECT_EQ(style.WindowRounding, 0);
    EXPECT_EQ(style.DisabledAlpha, 0.5f);
  }
  ImGuiStyle style;
  theme::apply(style, false);
  // Spot-checks a few of the colour slots apply sets, compared packed so float rounding cannot
  // differ.
  const auto packed = [&](ImGuiCol slot) { return ImGui::ColorConvertFloat4ToU32(style.Colors[slot]); };
  EXPECT_EQ(packed(ImGuiCol_TabActive), ImGui::ColorConvertFloat4ToU32(theme::rgba(58, 48, 32, 1)));
  EXPECT_EQ(packed(ImGuiCol_ModalWindowDimBg), ImGui::ColorConvertFloat4ToU32(theme::rgba(7, 13, 24, 0.8f)));
  ImGuiStyle dark;
  ImGui::StyleColorsDark(&dark);
  EXPECT_EQ(packed(ImGuiCol_TabUnfocusedActive), ImGui::ColorConvertFloat4ToU32(theme::rgba(20, 35, 59, 1)));
  EXPECT_EQ(packed(ImGuiCol_DragDropTarget), ImGui::ColorConvertFloat4ToU32(theme::rgba(227, 180, 94, 1)));
}

TEST_F(ImGuiFrame, ColorFollowsTheGlobalAlpha) {
  const ImVec4 gold = theme::rgba(227, 180, 94, 0.8f);
  // Under the default global alpha of 1 the colour packs unchanged; at 0.5 its 0.8 alpha becomes
  // 0.4.
  EXPECT_EQ(theme::color(gold), ImGui::ColorConvertFloat4ToU32(gold));
  ImGui::GetStyle().Alpha = 0.5f;
  EXPECT_EQ(theme::color(gold), ImGui::ColorConvertFloat4ToU32(theme::rgba(227, 180, 94, 0.4f)));
  // apply(true) writes into this context's style, which here gets the compact window padding of
  // 16.
  theme::apply(true);
  EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 16);
}

TEST_F(ImGuiFrame, CompactFrameIsFainterAndHasNoOrnaments) {
  const ImVec2 min(10, 10);
  const ImVec2 max(210, 70);
  const ImVec4 mana = theme::rgba(107, 167, 255, 1);
  const ImU32 gold = IM_COL32(227, 180, 94, 255);
  // The same rectangle, neither highlighted nor filled, is drawn regular and compact at scale 1.
  const auto full = verticesOf([&](ImDrawList* l) { theme::frame(l, min, max, 1.0f, false, mana, false, false); });
  const auto compact = verticesOf([&](ImDrawList* l) { theme::frame(l, min, max, 1.0f, false, mana, false, true); });

  const auto maxAlpha = [](const std::vector<ImDrawVert>& vertices) {
    unsigned alpha = 0;
    for (const ImDrawVert& v : vertices) alpha = std::max(alpha, alphaOf(v));
    return alpha;
  };
  EXPECT_LT(compact.size(), full.size());
  // 0.30 × 255 = 76.5 packs as 77. The regular outline at 0.48 packs as 122, so the regular
  // frame's maximum of 255 can only come from the opaque gold ornaments.
  EXPECT_EQ(maxAlpha(compact), 77u);  // the outline alone, 0.30
  EXPECT_EQ(maxAlpha(full), 255u);    // the opaque ornaments
  // Without highlight or fill, every vertex, including the zero-alpha antialiasing fringe, has
  // gold channels; the mana colour passed in never appears.
  for (const ImDrawVert& v : full) EXPECT_TRUE(sameRgb(v.col, gold));  // the colour is only for highlights

  // Highlighted and filled, the mana glow and line must appear.
  const auto lit = verticesOf([&](ImDrawList* l) { theme::frame(l, min, max, 1.0f, true, mana, true, true); });
  bool drewMana = false;
  for (const ImDrawVert& v : lit) drewMana = drewMana || sameRgb(v.col, IM_COL32(107, 167, 255, 0));
  EXPECT_TRUE(drewMana);
}

TEST_F(ImGuiFrame, GlobalAlphaHalvesEveryDrawnColour) {
  const json component = {{"selected", true}, {"navigation", false}, {"centeredShadow", true}};
  // Each drawing runs once at full and once at half global alpha. The button entries cover the
  // gold plate, and a regular frame with the centred shadow and the four shadow copies of its
  // label.
  const std::vector<std::pair<const char*, std::function<void(ImDrawList*)>>> drawings = {
      {"frame", [](ImDrawList* l) { theme::frame(l, {10, 10}, {200, 60}, 1.5f, true, theme::rgba(1, 2, 3), true, false); }},
      {"enamel", [&](ImDrawList* l) { theme::enamel(l, {10, 10}, {200, 60}, 2.0f, component, true); }},
      {"button", [](ImDrawList*) { theme::button("Installer", "##b", {0, 0}, true, 1.0f); }},
      {"quiet", [](ImDrawList*) { theme::button("Quitter", "##q", {0, 0}, false, 1.0f, {{"centeredShadow", true}}); }},
  };
  for (const auto& [name, draw] : drawings) {
    ImGui::GetStyle().Alpha = 1.0f;
    const auto opaque = verticesOf(draw);
    ImGui::GetStyle().Alpha = 0.5f;
    const auto half = verticesOf(draw);
    // Equal vertex counts make the per-index comparison meaningful; an alpha may differ by one
    // from rounding the halved value.
    ASSERT_EQ(opaque.size(), half.size()) << name;
    ASSERT_FALSE(opaque.empty()) << name;
    for (std::size_t i = 0; i < opaque.size(); ++i) {
      EXPECT_NEAR(alphaOf(half[i]), alphaOf(opaque[i]) / 2.0, 1.0) << name << " vertex " << i;
      EXPECT_TRUE(sameRgb(half[i].col, opaque[i].col)) << name << " vertex " << i;
    }
  }
}

TEST_F(ImGuiFrame, FitLabelCutsWholeCharacters) {
  frame([](ImDrawList*) {
    // É and é take two bytes each, so a cut made on any byte boundary could split one of them.
    const std::string label = "Télécharger ÉÉÉ";
    EXPECT_EQ(theme::fitLabel(label, 1000), label);
    const float full = ImGui::CalcTextSize(label.c_str()).x;
    // Widths step down by 7 pixels from just below the full width, so each one forces a cut.
    for (float width = full - 1; width > 0; width -= 7) {
      const std::string shown = theme::fitLabel(label, width);
      ASSERT_GE(shown.size(), 3u);
      EXPECT_EQ(shown.substr(shown.size() - 3), "…") << width;
      const std::string kept = shown.substr(0, shown.size() - 3);
      EXPECT_EQ(label.compare(0, kept.size(), kept), 0) << width;
      // Never ends inside a multi-byte character.
      EXPECT_TRUE(kept.size() == label.size() || (static_cast<unsigned char>(label[kept.size()]) & 0xC0) != 0x80)
          << width;
      // When only the ellipsis remains it may be wider than the width, so only non-empty prefixes
      // are checked against it.
      if (!kept.empty()) {
        EXPECT_LE(ImGui::CalcTextSize(shown.c_str()).x, width) << width;
      }
    }
  });
}

TEST_F(ImGuiFrame, ShortenedLabelShowsATooltipWhenHovered) {
  struct Case {
    const char* label;
    float width;
    bool tooltip;
  };
  // An automatic or 200-pixel width keeps "Jouer" whole; 120 pixels shortens the long label, which
  // must then show in a tooltip.
  for (const Case& c : {Case{"Jouer", 0, false}, Case{"Jouer", 200, false},
                        Case{"Vérifier les mises à jour maintenant", 120, true}}) {
    // The first frame lays the button out with the mouse far away and records its centre. Two
    // frames with the mouse at that centre then run before the tooltip is checked.
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    ImVec2 centre;
    frame([&](ImDrawList*) {
      theme::button(c.label, "##b", ImVec2(c.width, 0), false, 1.0f);
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      centre = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
    });
    EXPECT_FALSE(tooltipShown()) << c.label;
    ImGui::GetIO().MousePos = centre;
    frame([&](ImDrawList*) { theme::button(c.label, "##b", ImVec2(c.width, 0), false, 1.0f); });
    frame([&](ImDrawList*) { theme::button(c.label, "##b", ImVec2(c.width, 0), false, 1.0f); });
    EXPECT_EQ(tooltipShown(), c.tooltip) << c.label;
  }
}

TEST_F(ImGuiFrame, AutomaticWidthButtonMovesToANewLineWhenTheLineIsFull) {
  ImVec2 first;
  ImVec2 second;
  ImVec2 third;
  frame(
      [&](ImDrawList*) {
        theme::button("Un", "##1", {0, 0}, false, 1.0f);
        first = ImGui::GetItemRectMin();
        ImGui::SameLine();
        theme::button("Deux", "##2", {0, 0}, false, 1.0f);
        second = ImGui::GetItemRectMin();
        ImGui::SameLine();
        // The dummy leaves 10 pixels on the line, less than an ellipsis plus 32 pixels of padding,
        // so the third button must wrap.
        ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x - 10, 10));
        ImGui::SameLine();
        theme::button("Trois", "##3", {0, 0}, false, 1.0f);
        third = ImGui::GetItemRectMin();
      },
      ImVec2(500, 400));
  EXPECT_EQ(second.y, first.y);
  EXPECT_GT(second.x, first.x);
  // Wrapping puts it at the start of the next line, under the first button.
  EXPECT_EQ(third.x, first.x);
  EXPECT_GT(third.y, first.y);
}

TEST_F(ImGuiFrame, ButtonSizeFollowsTheComponentAndTheScale) {
  struct Case {
    bool primary;
    float scale;
    ImVec2 requested;
    float height;
  };
  // Automatic heights are the control (40) or primary (52) token times the scale, so 52 × 1.5 =
  // 78. A requested height of 10 is raised to 40, while 60 is kept.
  for (const Case& c : {Case{false, 1, {0, 0}, 40}, Case{true, 1, {0, 0}, 52}, Case{false, 2, {0, 0}, 80},
                        Case{true, 1.5f, {0, 0}, 78}, Case{false, 1, {100, 60}, 60}, Case{false, 1, {100, 10}, 40}}) {
    ImVec2 size;
    frame([&](ImDrawList*) {
      theme::button("Installer", "##b", c.requested, c.primary, c.scale);
      size = ImGui::GetItemRectSize();
    });
    EXPECT_EQ(size.y, c.height) << c.primary << " " << c.scale;
    const float textWidth = ImGui::CalcTextSize("Installer").x;
    // The automatic width is the text plus 16 pixels of button padding on each side, scaled.
    EXPECT_EQ(size.x, c.requested.x > 0 ? c.requested.x : textWidth + 2 * 16 * c.scale) << c.scale;
  }
}

TEST_F(ImGuiFrame, BareButtonDrawsNoBackgroundUntilHoveredOrPressed) {
  const json bare = {{"surface", "bare"}};
  // Each state is drawn once to settle, then drawn again, and only that second pass is measured.
  const auto drawn = [&](ImVec2 mouse, bool down) {
    ImGui::GetIO().MousePos = mouse;
    ImGui::GetIO().MouseDown[0] = down;
    return verticesOf([&](ImDrawList*) { theme::button("Amis", "##bare", {120, 40}, false, 1.0f, bare); });
  };
  const auto opaqueRgb = [](const std::vector<ImDrawVert>& vertices, ImU32 rgb) {
    std::size_t count = 0;
    for (const ImDrawVert& v : vertices) count += sameRgb(v.col, rgb) && alphaOf(v) > 0;
    return count;
  };
  const ImU32 slate = IM_COL32(20, 35, 59, 0);
  const ImU32 night = IM_COL32(7, 13, 24, 0);
  const ImVec2 away(700, 500);
  const ImVec2 over(60, 20);

  drawn(away, false);
  const auto idle = drawn(away, false);
  EXPECT_EQ(opaqueRgb(idle, slate), 0u);
  EXPECT_EQ(opaqueRgb(idle, night), 0u);

  drawn(over, false);
  const auto hovered = drawn(over, false);
  EXPECT_GT(opaqueRgb(hovered, slate), 0u);

  // Pressing over the button makes it active, and it stays active while the mouse is dragged away
  // with the button still down.
  drawn(over, true);
  drawn(away, true);  // held, dragged away: no longer hovered
  const auto held = drawn(away, true);
  EXPECT_EQ(opaqueRgb(held, slate), 0u);
  // Held but not hovered, the button draws only the night press overlay and no hover fill.
  EXPECT_GT(opaqueRgb(held, night), 0u);
  drawn(away, false);
}

TEST_F(ImGuiFrame, ButtonReportsAClick) {
  // (40, 30) lies inside the primary button, which starts at the default style's window padding.
  const auto press = [&](bool down) {
    bool pressed = false;
    ImGui::GetIO().MousePos = ImVec2(40, 30);
    ImGui::GetIO().MouseDown[0] = down;
    frame([&](ImDrawList*) { pressed = theme::button("Jouer", "##play", {0, 0}, true, 1.0f); });
    return pressed;
  };
  // A click is reported on release: the frame with the button down returns false, the release
  // frame returns true, and the next frame returns false again.
  EXPECT_FALSE(press(false));
  EXPECT_FALSE(press(true));
  EXPECT_TRUE(press(false));
  EXPECT_FALSE(press(false));
}

TEST_F(ImGuiFrame, ComponentErrorsReachTheCaller) {
  frame([](ImDrawList* list) {
    // JSON errors from the override or the component propagate out of button and enamel. An object
    // padding fails in length, a string radius in value(), and an array override in update().
    EXPECT_THAT(failureOf([] { theme::button("x", "##x", {0, 0}, false, 1.0f, {{"padding", json::object()}}); }),
                HasSubstr("type must be number, but is object"));
    EXPECT_THAT(failureOf([&] { theme::enamel(list, {0, 0}, {10, 10}, 1.0f, {{"radius", "large"}}, false); }),
                HasSubstr("type must be number, but is string"));
    EXPECT_THAT(failureOf([] { theme::button("x", "##y", {0, 0}, false, 1.0f, json::array({1})); }),
                HasSubstr("cannot use update() with array"));
  });
}

}  // namespace

// The gold plate's two diamonds never sit over the label, whatever the plate's width.
TEST_F(ImGuiFrame, PrimaryOrnamentsSitBesideTheLabel) {
  // Diamond vertices are picked by the ink colour together with the atlas's white-pixel UV, which
  // separates them from glyph quads that may share the ink colour.
  const ImU32 ink = ImGui::ColorConvertFloat4ToU32(theme::rgba(36, 24, 6));
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  // Widths that keep the label whole (the padding is 16 on each side).
  for (const float extra : {0.0f, 34.0f, 48.0f, 200.0f}) {
    ImVec2 min, max;
    float textWidth = 0;
    const auto vertices = verticesOf([&](ImDrawList*) {
      textWidth = ImGui::CalcTextSize("Accepter").x;
      theme::button("Accepter", "##a", ImVec2(extra > 0 ? textWidth + extra : 0, 0), true, 1.0f);
      min = ImGui::GetItemRectMin();
      max = ImGui::GetItemRectMax();
    });
    // The left edge of the label, as button centres it within the item rectangle.
    const float left = (min.x + max.x - textWidth) / 2;
    for (const ImDrawVert& vertex : vertices) {
      if (vertex.col != ink || vertex.uv.x != white.x || vertex.uv.y != white.y) continue;
      // Every diamond vertex must lie outside the label's horizontal span and inside the button.
      EXPECT_TRUE(vertex.pos.x <= left || vertex.pos.x >= left + textWidth) << extra << " " << vertex.pos.x;
      EXPECT_TRUE(vertex.pos.x >= min.x && vertex.pos.x <= max.x) << extra;
    }
  }
}

// A tooltip has the interface scale, wherever the window it comes from sits.
TEST_F(ImGuiFrame, TooltipTextFollowsTheScale) {
  for (const float scale : {1.0f, 1.6f}) {
    float base = 0, shown = 0;
    frame([&](ImDrawList*) {
      // The two nested children give the tooltip's source window a parent; the base size is the
      // font size read inside them before any tooltip.
      ImGui::BeginChild("pane", ImVec2(200, 200));
      ImGui::BeginChild("inner", ImVec2(100, 100));
      base = ImGui::GetFont()->FontSize;
      theme::tooltip("Agrandir l’image", scale);
      ImGui::EndChild();
      ImGui::EndChild();
    });
    // The tooltip window is checked after this second frame, in which it is submitted again.
    frame([&](ImDrawList*) {
      ImGui::BeginChild("pane", ImVec2(200, 200));
      ImGui::BeginChild("inner", ImVec2(100, 100));
      theme::tooltip("Agrandir l’image", scale);
      ImGui::EndChild();
      ImGui::EndChild();
    });
    ASSERT_TRUE(tooltipShown());
    shown = ImGui::FindWindowByName("##Tooltip_00")->CalcFontSize();
    // CalcFontSize applies the global, window and parent scales, so equality shows that scaleText
    // cancels the nesting.
    EXPECT_FLOAT_EQ(shown, base * scale) << scale;
  }
}
