/*
 * Tests the layout document in two ways. On the embedded copy, it pins the tokens, the component
 * set and a few resolved components. On small hand-built documents, it exercises inheritance order
 * and every error path. Thrown errors are captured as text through failureOf, so each case checks
 * a substring of the message. The valid case expects an empty text.
 */
#include "launcher/ui/ui_document.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/failure.h"

namespace {

using nlohmann::json;
using qrn::ui::Document;
using ::testing::HasSubstr;
using oravel::testing::failureOf;

// Wraps a components object in a minimal valid document (version 1 and one spacing token), so only
// the component declarations vary between tests.
Document withComponents(json components) {
  return Document(json{{"version", 1}, {"spacing", {{"tight", 8}}}, {"components", std::move(components)}});
}

TEST(UiDocument, ShippedSpacingTokens) {
  const Document& document = Document::shared();
  const std::pair<const char*, float> tokens[] = {{"unit", 4},    {"margin", 24}, {"gap", 12},
                                                  {"tight", 8},   {"section", 24}, {"panel", 32},
                                                  {"card", 16},   {"control", 40}, {"primary", 52}};
  // Each shipped value is pinned here, and the size check below catches a token added to the text
  // without an entry in this list.
  for (const auto& [name, value] : tokens) EXPECT_EQ(document.token(name), value) << name;
  EXPECT_EQ(document.value().at("spacing").size(), 9u);
}

TEST(UiDocument, ShippedComponentsTheThemeReads) {
  const Document& document = Document::shared();
  // input extends button: it overrides kind and both paddings, inherits every other key from
  // button, and gains type "input".
  EXPECT_EQ(document.component("input"), json::parse(R"({
    "kind": "input", "padding": [16, 12], "minPadding": [16, 12], "height": "control", "font": "body",
    "fontSize": 18, "surface": "quiet", "color": "ivory", "radius": 4, "shadow": 2, "gloss": 0.14,
    "enabled": true, "type": "input"})"));
  EXPECT_EQ(document.component("primary"), json::parse(R"({
    "kind": "button", "padding": [16, 8], "minPadding": [16, 8], "height": "primary", "font": "body",
    "fontSize": 18, "surface": "primary", "color": "onGold", "radius": 4, "shadow": 2, "gloss": 0.14,
    "enabled": true, "type": "primary"})"));
  // panel extends column, so column's padding 0 is overridden by "panel" while gap "gap" comes
  // from column unchanged.
  EXPECT_EQ(document.component("panel"), json::parse(R"({
    "kind": "column", "padding": "panel", "minPadding": "panel", "gap": "gap", "surface": "window",
    "shadow": 10, "gloss": 0.12, "type": "panel"})"));
  EXPECT_EQ(document.component("card"), json::parse(R"({
    "kind": "column", "padding": "card", "minPadding": "card", "gap": "gap", "surface": "card",
    "radius": 4, "shadow": 4, "gloss": 0.08, "type": "card"})"));
}

TEST(UiDocument, EveryShippedComponentResolves) {
  const Document& document = Document::shared();
  const json& components = document.value().at("components");
  EXPECT_EQ(components.size(), 47u);
  // Resolving every declared name catches a broken or cyclic "extends" anywhere in the shipped
  // text, not only in the components the theme reads.
  for (const auto& [name, declaration] : components.items()) {
    const json resolved = document.component(name);
    EXPECT_FALSE(resolved.contains("extends")) << name;
    EXPECT_EQ(resolved.at("type"), name);
  }
  EXPECT_EQ(document.value().at("$schema"), "./ui.schema.json");
}

TEST(UiDocument, InheritanceFollowsTheChainAndTheNearestDeclarationWins) {
  const Document document = withComponents(json::parse(R"({
    "root": {"a": 1, "b": 1, "c": 1, "d": 1},
    "middle": {"extends": "root", "b": 2, "c": 2},
    "leaf": {"extends": "middle", "c": 3, "type": "ignored"}})"));
  // leaf takes a and d from root, b from middle and c from itself, and its own "type" is
  // overwritten by its name.
  EXPECT_EQ(document.component("leaf"), json::parse(R"({"a": 1, "b": 2, "c": 3, "d": 1, "type": "leaf"})"));
  EXPECT_EQ(document.component("middle"), json::parse(R"({"a": 1, "b": 2, "c": 2, "d": 1, "type": "middle"})"));
  // Every call returns its own copy.
  json copy = document.component("root");
  copy["a"] = 99;
  // Changing a returned object must not reach value_, because component builds and returns a new
  // value each time.
  EXPECT_EQ(document.component("root").at("a"), 1);
}

TEST(UiDocument, ConstructionErrors) {
  // Non-objects fail inside at("version") with the JSON library's message, and a string or boolean
  // version is rejected by the is_number check.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1, 2])", "cannot use at() with array"},
      {R"(7)", "cannot use at() with number"},
      {R"({"spacing": {}})", "key 'version' not found"},
      {R"({"version": 2})", "UI: unsupported declaration version"},
      {R"({"version": "1"})", "UI: unsupported declaration version"},
      {R"({"version": true})", "UI: unsupported declaration version"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_THAT(failureOf([text = text] { Document{json::parse(text)}; }), HasSubstr(message)) << text;
  }
  // 1.0 is a number that compares equal to 1, so it is accepted and no error text is produced.
  EXPECT_EQ(failureOf([] { Document{json{{"version", 1.0}}}; }), "");
}

TEST(UiDocument, ResolutionErrors) {
  // For "long", the visited set grows long, x, y, then the second insert of x fails. This shows
  // that a cycle reached through a tail is caught too.
  const Document document = withComponents(json::parse(R"({
    "a": {"extends": "b"}, "b": {"extends": "a"}, "self": {"extends": "self"},
    "long": {"extends": "x"}, "x": {"extends": "y"}, "y": {"extends": "x"},
    "orphan": {"extends": "missing"}, "badParent": {"extends": 3}})"));
  // orphan and badParent fail inside the JSON library: at() on the missing parent name, and
  // get<std::string> on a number.
  const std::pair<const char*, const char*> cases[] = {
      {"a", "UI: cyclic component inheritance"},   {"b", "UI: cyclic component inheritance"},
      {"self", "UI: cyclic component inheritance"}, {"long", "UI: cyclic component inheritance"},
      {"nothing", "UI: unknown component nothing"}, {"orphan", "key 'missing' not found"},
      {"badParent", "type must be string, but is number"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_THAT(failureOf([&document, name = name] { document.component(name); }), HasSubstr(message)) << name;
  }
  // A missing components key or an array in its place both report the component as unknown, not as
  // a JSON error.
  EXPECT_EQ(failureOf([] { Document(json{{"version", 1}}).component("button"); }), "UI: unknown component button");
  EXPECT_EQ(failureOf([] { Document(json{{"version", 1}, {"components", {1, 2}}}).component("button"); }),
            "UI: unknown component button");
}

TEST(UiDocument, TokenErrors) {
  EXPECT_THAT(failureOf([] { Document::shared().token("huge"); }), HasSubstr("key 'huge' not found"));
  // token checks for "spacing", then for the key, then for the type, and the string "8" is not
  // converted to a number.
  EXPECT_THAT(failureOf([] { Document(json{{"version", 1}}).token("tight"); }), HasSubstr("key 'spacing' not found"));
  EXPECT_THAT(failureOf([] { Document(json{{"version", 1}, {"spacing", {{"tight", "8"}}}}).token("tight"); }),
              HasSubstr("type must be number"));
}

}  // namespace
