// The interface layout document: every spacing token and every component with its inheritance
// resolved.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/updates/bounded_json.h"
#include "fuzz/fuzz_input.h"
#include "launcher/ui/ui_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Input the bounded parser discards is skipped, so only parsed JSON reaches the document.
  nlohmann::json value = qrn::updates::parseBoundedOrDiscarded(oravel::fuzz::text(data, size));
  if (value.is_discarded()) return 0;
  try {
    // Construction throws for a non-object, a missing version or another version, and the outer
    // catch takes it.
    const qrn::ui::Document document(std::move(value));
    std::vector<std::string> names;
    // Names from both sections are gathered, and each one is tried both as a token and as a
    // component, so lookups across sections get exercised too.
    for (const char* section : {"spacing", "components"}) {
      const auto found = document.value().find(section);
      if (found == document.value().end() || !found->is_object()) continue;
      for (const auto& [name, declaration] : found->items()) names.push_back(name);
    }
    for (const std::string& name : names) {
      // Each lookup has its own catch, so a refused token still lets the same name be resolved as
      // a component.
      try {
        document.token(name);
      } catch (const std::exception&) {
      }
      try {
        document.component(name);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
    // no object, no "version" or another version
  }
  return 0;
}
