#pragma once
// The names of the display adapters, from the kernel's DRM devices and the PCI name list.
#include <string>
#include <vector>

#include "launcher/telemetry/machine_profile.h"

namespace qrn::telemetry {

// Sorted byte-wise, each name once: "<vendor> <device>" from pci.ids, else the kernel driver's
// name, else "PCI <vendor>:<device>" in hexadecimal.
std::vector<std::string> displayAdapters(const SystemSources& sources);

// Whether the text is valid UTF-8 (texts from the system go into JSON).
bool isUtf8(const std::string& text);

}  // namespace qrn::telemetry
