/*
 * Registers three POST routes under the first base's "/telemetry/" path: profile, event and crash.
 * Each handler first checks size and shape, then takes one unit of its per-address quota, then
 * calls the TelemetryStore. Any exception the store throws becomes a 500. The three quotas are
 * separate AddressQuota objects held by shared_ptr in the handlers, so they live as long as the
 * handlers do. The store is captured by reference and must outlive the router.
 */
#include "service/server/telemetry/telemetry_routes.h"

#include <memory>
#include <optional>
#include <regex>

#include "engine/updates/bounded_json.h"
#include "service/server/core/rate_limit.h"

namespace oravel::service {
namespace {

// regex_match requires the whole id to match: 64 lowercase hex characters, so uppercase letters or
// any extra character fail.
const std::regex sha256Shape("[0-9a-f]{64}");

// The request's JSON object, or nothing after answering 413 or 400.
std::optional<nlohmann::json> telemetryDocument(const httplib::Request& request, httplib::Response& response) {
  // The size is checked before parsing, so an oversized body is never parsed.
  if (request.body.size() > maxTelemetryBody) {
    answerJson(response, 413, {{"error", "message trop volumineux"}});
    return std::nullopt;
  }
  auto document = qrn::updates::parseBoundedOrDiscarded(request.body);
  // Besides text that does not parse, valid JSON that is an array, string or number is refused.
  if (document.is_discarded() || !document.is_object()) {
    answerJson(response, 400, {{"error", "un objet JSON est attendu"}});
    return std::nullopt;
  }
  return document;
}

// A key holding a number or null counts as missing.
bool isString(const nlohmann::json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_string();
}

void answerStoreFailure(httplib::Response& response, const std::exception& error) {
  // The store's exception text is returned to the client inside the error message.
  answerJson(response, 500, {{"error", std::string("stockage impossible : ") + error.what()}});
}

// Counts what one address sends; false (after answering 429) once it sent its quota.
class AddressQuota {
 public:
  AddressQuota(std::size_t limit, std::chrono::seconds window, FailureLog* shared, const std::string& bucket)
      : sent_(limit, window) {
    // Without `shared`, the counts stay inside this process's RateLimit.
    if (shared != nullptr) sent_.shareThrough(*shared, bucket);
  }
  // The address is checked before this send is recorded: a refused send is not counted. An
  // accepted one is recorded through fail(), so the failure count serves as a send count.
  bool take(const httplib::Request& request, httplib::Response& response) {
    if (sent_.blocked(request.remote_addr)) {
      // Retry-After is always 600 seconds, whatever the window.
      response.set_header("Retry-After", "600");
      answerJson(response, 429, {{"error", "trop d’envois depuis cette adresse"}});
      return false;
    }
    sent_.fail(request.remote_addr);
    return true;
  }

 private:
  RateLimit sent_;
};

}  // namespace

void addTelemetryRoutes(Router& router, const ServiceContext& context, TelemetryStore& store,
                        TelemetryAddressQuotas quotas, FailureLog* shared) {
  // Only the first base gets these routes, escaped because router paths are patterns.
  const std::string telemetry = regexEscape(context.bases.front() + "/telemetry/");
  // Separate buckets keep events from using up the profile or crash allowance of the same address.
  auto events = std::make_shared<AddressQuota>(quotas.events, quotas.window, shared, "telemetry-events");
  auto profiles = std::make_shared<AddressQuota>(quotas.profiles, quotas.window, shared, "telemetry-profiles");
  auto crashes = std::make_shared<AddressQuota>(quotas.crashes, quotas.window, shared, "telemetry-crashes");

  // {"hash"} asks whether the profile is known; {"hash", "profile"} gives it.
  router.post(telemetry + "profile", [&store, profiles](const httplib::Request& request, httplib::Response& response,
                                              const BodyFaults&) {
    // On refusal, telemetryDocument has already written the 413 or 400.
    const auto document = telemetryDocument(request, response);
    if (!document) return;
    // A missing, non-string or empty hash gets a 400.
    if (!isString(*document, "hash") || document->at("hash").get_ref<const std::string&>().empty()) {
      answerJson(response, 400, {{"error", "\"hash\" manquant"}});
      return;
    }
    const auto& hash = document->at("hash").get_ref<const std::string&>();
    try {
      if (const auto profile = document->find("profile"); profile != document->end()) {
        // Re-sending a known hash costs no quota; a new one takes a unit, and when refused, take
        // has already answered 429. storeProfile keeps the first profile stored for a hash.
        if (!store.knowsProfile(hash) && !profiles->take(request, response)) return;
        store.storeProfile(hash, profile->dump());
        answerJson(response, 200, {{"needDetails", false}});
      } else {
        // The query form costs no quota; needDetails true asks the client to send the profile.
        answerJson(response, 200, {{"needDetails", !store.knowsProfile(hash)}});
      }
    } catch (const std::exception& error) {
      answerStoreFailure(response, error);
    }
  });

  router.post(telemetry + "event", [&store, events](const httplib::Request& request, httplib::Response& response,
                                            const BodyFaults&) {
    const auto document = telemetryDocument(request, response);
    if (!document) return;
    if (!isString(*document, "kind") || !isString(*document, "profileHash")) {
      answerJson(response, 400, {{"error", "\"kind\" et \"profileHash\" sont attendus"}});
      return;
    }
    // A missing or non-string id becomes an empty string.
    const std::string id = isString(*document, "id") ? document->at("id").get<std::string>() : std::string();
    // The quota is taken only after validation, so malformed requests don't use it.
    if (!events->take(request, response)) return;
    try {
      if (!store.storeEvent(id, document->at("kind").get_ref<const std::string&>(),
                            document->at("profileHash").get_ref<const std::string&>(), request.body)) {
        // A false from the store means that installation's event cap, not the address quota.
        answerJson(response, 429, {{"error", "quota d’événements atteint"}});
        return;
      }
      answerJson(response, 200, {{"accepted", true}});
    } catch (const std::exception& error) {
      answerStoreFailure(response, error);
    }
  });

  // The minidump is the body; the report travels in the "X-Quarrion-Crash" header.
  router.post(telemetry + "crash", [&store, crashes](const httplib::Request& request, httplib::Response& response,
                                            const BodyFaults&) {
    // The dump limit applies to the body only; the header has its own limit.
    if (request.body.size() > maxCrashPayload) {
      answerJson(response, 413, {{"error", "rapport de plantage trop volumineux"}});
      return;
    }
    const std::string header = request.get_header_value("X-Quarrion-Crash");
    if (header.empty() || header.size() > maxCrashHeader) {
      answerJson(response, 400, {{"error", "en-tête X-Quarrion-Crash absent ou trop long"}});
      return;
    }
    // The header must parse to an object whose "id" has the SHA-256 hex shape.
    const auto report = qrn::updates::parseBoundedOrDiscarded(header);
    if (report.is_discarded() || !report.is_object() || !isString(report, "id") ||
        !std::regex_match(report.at("id").get_ref<const std::string&>(), sha256Shape)) {
      answerJson(response, 400, {{"error", "rapport de plantage invalide"}});
      return;
    }
    if (!crashes->take(request, response)) return;
    try {
      // The whole header is stored as the report; the store decides whether to keep the body as a
      // dump.
      store.storeCrash(report.at("id").get<std::string>(), header, request.body);
      answerJson(response, 200, {{"accepted", true}});
    } catch (const std::exception& error) {
      answerStoreFailure(response, error);
    }
  });
}

}  // namespace oravel::service
