#pragma once
// The update routes of every base: the current manifests and the objects.
#include "service/server/core/router.h"
#include "service/server/core/service_context.h"

namespace oravel::service {

void addUpdateRoutes(Router& router, const ServiceContext& context);

}  // namespace oravel::service
