#pragma once
// The launcher bundle carried by the bootstrap program: byte blocks addressed by integer
// identifiers (1 is the bundle index, 1000 and up the launcher's files).
#include <optional>
#include <string_view>

namespace qrn::bootstrap {

constexpr int kBundleIndex = 1;
constexpr int kFirstFile = 1000;

class ResourceTable {
 public:
  virtual ~ResourceTable() = default;
  // The bytes of a resource, read-only and alive as long as the table; nothing when absent.
  virtual std::optional<std::string_view> find(int identifier) const = 0;
};

// The bytes of a resource; fails with "Ressource intégrée absente." when there is none.
std::string_view resource(const ResourceTable& table, int identifier);

// The resources linked into this program at build time.
const ResourceTable& embeddedResources();

}  // namespace qrn::bootstrap
