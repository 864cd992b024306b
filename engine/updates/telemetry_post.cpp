// The telemetry and crash endpoints of the game's own update service. Routes and sizes are checked
// before any network access.
#include <regex>

#include "engine/updates/file_primitives.h"
#include "engine/updates/transfer.h"

namespace qrn::updates {
namespace {

constexpr std::size_t messageLimit = 65536;
constexpr std::size_t crashMetadataLimit = 1024;
constexpr std::size_t crashPayloadLimit = 2097152;

// Compact, with every non-ASCII character escaped, so that it is safe in a header line too.
std::string asciiJson(const nlohmann::json& document) { return document.dump(-1, ' ', true); }

}  // namespace

nlohmann::json Client::post(const std::string& route, const nlohmann::json& document,
                            const std::atomic<bool>* cancel) const {
  static const std::regex routes("/telemetry/[a-z]+");
  if (!std::regex_match(route, routes)) fail("Route statistique invalide.");
  const std::string body = asciiJson(document);
  if (body.size() > messageLimit) fail("Message statistique trop volumineux.");
  return postTelemetry(url + route, {"Content-Type: application/json"}, body, cancel);
}

nlohmann::json Client::postCrash(const nlohmann::json& metadata, const std::string& payload,
                                 const std::atomic<bool>* cancel) const {
  const std::string meta = asciiJson(metadata);
  if (meta.size() > crashMetadataLimit || payload.size() > crashPayloadLimit) {
    fail("Rapport de plantage trop volumineux.");
  }
  return postTelemetry(url + "/telemetry/crash",
                       {"Content-Type: application/octet-stream", "X-Quarrion-Crash: " + meta}, payload, cancel);
}

}  // namespace qrn::updates
