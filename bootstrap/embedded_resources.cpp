// The table written by the bundle packer next to the resources it embeds (bundle.S).
#include <cstdint>

#include "bootstrap/resource_table.h"

extern "C" {
struct OravelBundleEntry {
  std::uint64_t identifier;
  const char* start;
  std::uint64_t size;
};
extern const OravelBundleEntry oravel_bundle_entries[];
extern const std::uint64_t oravel_bundle_count;
}

namespace qrn::bootstrap {
namespace {

class EmbeddedResources final : public ResourceTable {
 public:
  std::optional<std::string_view> find(int identifier) const override {
    for (std::uint64_t i = 0; i < oravel_bundle_count; ++i) {
      const auto& entry = oravel_bundle_entries[i];
      if (entry.identifier == static_cast<std::uint64_t>(identifier)) return std::string_view(entry.start, entry.size);
    }
    return std::nullopt;
  }
};

}  // namespace

const ResourceTable& embeddedResources() {
  static const EmbeddedResources table;
  return table;
}

}  // namespace qrn::bootstrap
