#pragma once
// The telemetry routes of the first game's base: "/telemetry/profile", "/telemetry/event" and
// "/telemetry/crash".
#include "service/server/core/router.h"
#include "service/server/core/service_context.h"
#include "service/server/telemetry/telemetry_store.h"

namespace oravel::service {

// The launcher never sends more than these; the service refuses more too.
inline constexpr std::size_t maxTelemetryBody = 65536;
inline constexpr std::size_t maxCrashPayload = 2097152;
inline constexpr std::size_t maxCrashHeader = 1024;

void addTelemetryRoutes(Router& router, const ServiceContext& context, TelemetryStore& store);

}  // namespace oravel::service
