#pragma once
// The interface layout document: named spacing tokens and named components whose properties
// inherit from one another. The launcher carries one copy of it, compiled into the program.
#include <string_view>

#include <nlohmann/json.hpp>

namespace qrn::ui {

class Document {
 public:
  // The one shared document, parsed from the embedded text on first call (thread-safe), never
  // changed afterwards.
  static const Document& shared();

  // Keeps the value after checking that it is an object whose "version" is 1. Throws the JSON
  // library's errors for a value that is no object or has no "version", and
  // std::runtime_error("UI: unsupported declaration version") for another version.
  explicit Document(nlohmann::json value);

  // The spacing token of that name, in pixels at scale 1. A missing "spacing" or token throws
  // the JSON library's missing-key error.
  float token(std::string_view name) const;

  // The component's properties with its "extends" chain resolved (a child's keys win), "extends"
  // removed and "type" set to the name. A fresh copy on every call. Throws std::runtime_error
  // "UI: unknown component <name>" or "UI: cyclic component inheritance".
  nlohmann::json component(std::string_view name) const;

  const nlohmann::json& value() const { return value_; }

 private:
  nlohmann::json value_;
};

// The document text embedded in the program.
std::string_view embeddedDocumentText();

}  // namespace qrn::ui
