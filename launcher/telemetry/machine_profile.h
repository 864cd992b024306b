#pragma once
// A few coarse, non-identifying values that describe this computer: operating system, processor,
// core count, memory and display adapters.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::telemetry {

// Where the system describes itself; tests point these at fixture folders.
struct SystemSources {
  std::filesystem::path osRelease = "/etc/os-release";
  std::filesystem::path drmClass = "/sys/class/drm";      // card<N>/device/{vendor,device,driver}
  std::filesystem::path pciIds = "/usr/share/misc/pci.ids";
};

// {"schema": 1, "os", "architecture": "x86_64", "cpu", "logicalCores", "ramMiB", "gpus"}.
// No side effect; does not throw in normal operation.
nlohmann::json machineProfile(const SystemSources& sources = {});

// "<PRETTY_NAME> (Linux <kernel release>)", or what of it can be found.
std::string operatingSystem(const std::filesystem::path& osRelease, const std::string& kernelRelease);

// The processor's brand string from CPUID, trimmed; "Unknown" when the processor has none.
std::string processorBrand();

}  // namespace qrn::telemetry
