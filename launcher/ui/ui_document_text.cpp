// The interface layout document shared with the studio's other programs. Only "version",
// "spacing" and the components the theme resolves are read by the launcher; the rest is carried
// unchanged for the other programs.
#include "launcher/ui/ui_document.h"

namespace qrn::ui {
namespace {

// Parsed once through Document::shared, so a missing "version" or a version other than 1 makes the
// first use throw. Each "extends" must name a key of "components", and chains resolve with the
// nearest declaration winning. A parent may appear after its child, as card after commander,
// because lookup is by name. For example, compact-row extends list-row, which extends button: it
// keeps button's font and radius, list-row's alignText and shadow 0, and its own padding [8, 4]
// and height 28.
constexpr std::string_view documentText = R"json({
  "$schema": "./ui.schema.json",
  "version": 1,
  "spacing": {
    "unit": 4,
    "margin": 24,
    "gap": 12,
    "tight": 8,
    "section": 24,
    "panel": 32,
    "card": 16,
    "control": 40,
    "primary": 52
  },
  "components": {
    "column": { "kind": "column", "padding": 0, "gap": "gap" },
    "row": { "kind": "row", "padding": 0, "gap": "gap", "alignItems": "center" },
    "grid": { "kind": "grid", "padding": 0, "gap": "gap", "columns": 2 },
    "panel": {
      "extends": "column",
      "padding": "panel",
      "minPadding": "panel",
      "surface": "window",
      "shadow": 10,
      "gloss": 0.12
    },
    "slot": { "kind": "slot", "padding": 0 },
    "scroll": { "extends": "column", "kind": "scroll", "scrollbar": "auto" },
    "spacer": { "kind": "spacer", "grow": 1 },
    "text": { "kind": "text", "font": "body", "fontSize": 18, "color": "ivory", "wrap": true },
    "title": { "extends": "text", "font": "display", "fontSize": 40, "color": "gold", "wrap": false },
    "heading": { "extends": "text", "font": "display", "fontSize": 26, "color": "gold" },
    "caption": { "extends": "text", "fontSize": 15, "color": "muted" },
    "eyebrow": { "extends": "caption", "fontSize": 13, "uppercase": true, "letterSpacing": 1.5 },
    "logo": { "kind": "image", "image": "logo", "height": 40 },
    "button": {
      "kind": "button",
      "padding": [16, 8],
      "minPadding": [16, 8],
      "height": "control",
      "font": "body",
      "fontSize": 18,
      "surface": "quiet",
      "color": "ivory",
      "radius": 4,
      "shadow": 2,
      "gloss": 0.14,
      "enabled": true
    },
    "primary": { "extends": "button", "height": "primary", "surface": "primary", "color": "onGold" },
    "menu-action": { "extends": "button", "alignText": "start", "width": "fill" },
    "hud-action": { "extends": "button", "padding": [12, 6], "minPadding": [8, 4], "height": 36, "fontSize": 16 },
    "tertiary": { "extends": "button", "surface": "bare", "color": "gold", "shadow": 0 },
    "segment": { "extends": "button", "padding": [12, 6], "minPadding": [8, 6], "radius": 2 },
    "settings-tab": { "extends": "button", "surface": "bare", "alignText": "start", "navigation": true, "width": "fill" },
    "checkbox": { "kind": "checkbox", "height": "control", "gap": "tight", "color": "ivory" },
    "list-row": { "extends": "button", "alignText": "start", "width": "fill", "shadow": 0, "gloss": 0.06 },
    "compact-row": { "extends": "list-row", "padding": [8, 4], "minPadding": [8, 4], "height": 28, "fontSize": 15 },
    "input": { "extends": "button", "kind": "input", "padding": [16, 12], "minPadding": [16, 12] },
    "slider": { "kind": "slider", "height": "control", "padding": [0, 8], "color": "gold" },
    "setting-toggle": { "extends": "row", "kind": "setting", "control": "checkbox", "padding": ["card", "tight"] },
    "setting-choice": { "extends": "setting-toggle", "control": "segment" },
    "setting-range": { "extends": "setting-toggle", "control": "slider" },
    "illustration": { "kind": "image", "fit": "cover", "radius": 4 },
    "navigation": { "extends": "column", "kind": "navigation", "padding": "tight", "gap": "unit", "width": 220 },
    "commander": { "extends": "card", "kind": "portrait", "width": 180, "selected": false },
    "ability": { "extends": "button", "kind": "ability", "padding": "unit", "height": 64, "width": 64, "centeredShadow": true },
    "arena": { "kind": "viewport", "padding": 0, "surface": "bare" },
    "card": {
      "extends": "column",
      "padding": "card",
      "minPadding": "card",
      "surface": "card",
      "radius": 4,
      "shadow": 4,
      "gloss": 0.08
    },
    "reading-card": { "extends": "card", "padding": "section", "minPadding": "card", "maxWidth": 720 },
    "slider-value": { "extends": "caption", "alignText": "center", "width": 48 },
    "choice-card": { "extends": "card", "kind": "choice", "surface": "quiet", "selected": false },
    "party-slot": { "extends": "choice-card", "width": 120, "height": 160 },
    "hero-choice": { "extends": "choice-card", "width": 200, "height": 260, "centeredShadow": true },
    "talent-choice": { "extends": "choice-card", "padding": "tight", "width": 96, "height": 96 },
    "dialog": { "extends": "panel", "kind": "dialog", "width": 560, "modal": true },
    "inset-list": { "extends": "column", "padding": "tight", "gap": "unit", "surface": "quiet", "radius": 4 },
    "status-bar": { "extends": "row", "padding": ["margin", "unit"], "height": 32, "surface": "window" },
    "hud-effects": { "extends": "row", "gap": "unit", "padding": 0 },
    "hud-panel": { "extends": "panel", "padding": "card", "minPadding": "tight", "shadow": 6 },
    "hud-header": { "extends": "row", "padding": ["card", "tight"], "surface": "window", "gloss": 0.1 },
    "hud-card": { "extends": "card", "padding": "tight", "minPadding": "unit", "surface": "quiet" }
  },
  "illustrations": {
    "logo": { "file": "logo.png", "width": 160, "height": 40 },
    "quarrion": { "file": "quarrion.png", "aspect": 1.7778 },
    "veyport": { "file": "veyport.png", "aspect": 1.7778 }
  },
  "layouts": {
    "launcher": {
      "root": "row",
      "children": ["navigation", "panel"],
      "minWidth": 920,
      "minHeight": 620
    },
    "settings": { "root": "dialog", "children": ["settings-tab", "setting-toggle", "setting-choice", "setting-range"] },
    "hud": { "root": "hud-panel", "children": ["hud-header", "hud-effects", "hud-action"] }
  }
}
)json";

}  // namespace

// Returns a view of a constexpr string with static storage, so the view stays valid for the whole
// run and Document::shared can parse it whenever it is first called. The raw-string delimiter lets
// the JSON hold quotes without escaping. The text runs from the opening brace to the newline after
// the closing one. Another resolved example: setting-choice extends setting-toggle, which extends
// row, giving kind "setting", control "segment", padding ["card", "tight"], with gap and
// alignItems taken from row.
std::string_view embeddedDocumentText() { return documentText; }

}  // namespace qrn::ui
