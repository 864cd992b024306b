/*
 * Looks up an embedded resource's bytes and turns an absent identifier into the update layer's
 * failure.
 */
#include "bootstrap/resource_table.h"

#include "engine/updates/file_primitives.h"

namespace qrn::bootstrap {

std::string_view resource(const ResourceTable& table, int identifier) {
  const auto bytes = table.find(identifier);
  if (!bytes) updates::fail("Ressource intégrée absente.");
  return *bytes;
}

}  // namespace qrn::bootstrap
