#pragma once
// The telemetry routes of the first game's base: "/telemetry/profile", "/telemetry/event" and
// "/telemetry/crash".
#include <chrono>
#include <cstddef>

#include "service/server/core/router.h"
#include "service/server/core/service_context.h"
#include "service/server/telemetry/telemetry_store.h"

#include "service/server/core/rate_limit.h"

namespace oravel::service {

// The launcher never sends more than these; the service refuses more too.
inline constexpr std::size_t maxTelemetryBody = 65536;
inline constexpr std::size_t maxCrashPayload = 2097152;
inline constexpr std::size_t maxCrashHeader = 1024;

// What one client address may send in an hour (429 beyond): a launcher sends far less, and no
// one address fills the store with installations it makes up.
struct TelemetryAddressQuotas {
  std::size_t events = 2000;
  std::size_t profiles = 50;
  std::size_t crashes = 30;
  std::chrono::seconds window{3600};
};

// `shared`, when given, keeps the per-address counts where every service process sees them.
void addTelemetryRoutes(Router& router, const ServiceContext& context, TelemetryStore& store,
                        TelemetryAddressQuotas quotas = {}, FailureLog* shared = nullptr);

}  // namespace oravel::service
