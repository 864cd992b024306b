#pragma once
// Reading the telemetry service's answers: a member counts only when it is the JSON value true.
#include <nlohmann/json.hpp>

namespace qrn::telemetry {

inline bool answerSays(const nlohmann::json& answer, const char* member) {
  if (!answer.is_object()) return false;
  const auto found = answer.find(member);
  return found != answer.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace qrn::telemetry
