/*
 * Holds the parsed layout document and answers two queries: spacing tokens read straight from
 * "spacing", and components whose "extends" chain is merged into one JSON object. The shared
 * instance is built once from the embedded text, and each query reads value_ and returns its own
 * result.
 */
#include "launcher/ui/ui_document.h"

#include <set>
#include <stdexcept>
#include <string>

namespace qrn::ui {

const Document& Document::shared() {
  static const Document document(nlohmann::json::parse(embeddedDocumentText()));
  return document;
}

Document::Document(nlohmann::json value) : value_(std::move(value)) {
  const nlohmann::json& version = value_.at("version");
  if (!version.is_number() || version != 1) throw std::runtime_error("UI: unsupported declaration version");
}

float Document::token(std::string_view name) const {
  return value_.at("spacing").at(std::string(name)).get<float>();
}

nlohmann::json Document::component(std::string_view name) const {
  const std::string key(name);
  const auto components = value_.find("components");
  if (components == value_.end() || !components->is_object() || !components->contains(key))
    throw std::runtime_error("UI: unknown component " + key);

  nlohmann::json result = components->at(key);
  std::set<std::string> visited{key};
  // Each pass copies the parent, lays the keys gathered so far over it, then carries the parent's
  // own "extends" forward. For leaf→middle→root, "c" stays 3 from leaf while "a" comes from root.
  while (result.contains("extends")) {
    const std::string parent = result.at("extends").get<std::string>();
    if (!visited.insert(parent).second) throw std::runtime_error("UI: cyclic component inheritance");
    const nlohmann::json& declaration = components->at(parent);
    nlohmann::json base = declaration;
    for (const auto& [property, value] : result.items()) base[property] = value;
    base.erase("extends");
    if (declaration.contains("extends")) base["extends"] = declaration.at("extends");
    result = std::move(base);
  }
  result["type"] = key;
  return result;
}

}  // namespace qrn::ui
