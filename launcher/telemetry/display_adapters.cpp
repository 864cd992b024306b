/*
 * Lists display adapter names by walking the DRM class folder for card entries and naming each
 * card's device. adapterName reads the sysfs vendor and device ids and looks them up in pci.ids.
 * It then falls back to the driver link's name, and last to the bare ids in hexadecimal, skipping
 * any name that is not UTF-8. A std::set removes duplicates and sorts the result byte-wise.
 */
#include "launcher/telemetry/display_adapters.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include "launcher/telemetry/bounded_file.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t idFileLimit = 4096;  // sysfs attributes claim a page

// A sysfs id file ("0x10de\n") as a number, or nothing.
std::optional<unsigned> pciId(const fs::path& file) {
  const BoundedRead read = readBoundedFile(file, idFileLimit);
  unsigned value = 0;
  // %x accepts an optional 0x prefix and stops at the newline; values above 0xffff are refused
  // because hex4 must give exactly four digits to match the pci.ids keys.
  if (read.result != BoundedRead::Result::read || std::sscanf(read.bytes.c_str(), "%x", &value) != 1 ||
      value > 0xffff) {
    return std::nullopt;
  }
  return value;
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

// "<vendor> <device>" as pci.ids names them, or nothing when either is not listed. Vendor lines
// are "vvvv  Name", their devices follow as "\tdddd  Name"; the device classes ("C xx") close
// the vendor list.
std::optional<std::string> listedName(const fs::path& pciIds, unsigned vendor, unsigned device) {
  std::ifstream list(pciIds, std::ios::binary);
  // Keys are four lower-case digits: vendor 0x00ab and device 0x0cde look for "00ab  Maker" and
  // then "\t0cde  Board", giving "Maker Board". Subdevice lines begin with two tabs, so their
  // second character never matches a device key's digit.
  const std::string vendorKey = hex4(vendor);
  const std::string deviceKey = "\t" + hex4(device);
  std::string line;
  std::string vendorName;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (!vendorName.empty() || line.rfind("C ", 0) == 0) return std::nullopt;  // past the vendor's devices
      if (line.size() > 6 && line.compare(0, 4, vendorKey) == 0 && line.compare(4, 2, "  ") == 0) {
        vendorName = line.substr(6);
      }
    } else if (!vendorName.empty() && line.size() > 7 && line.compare(0, 5, deviceKey) == 0 &&
               line.compare(5, 2, "  ") == 0) {
      return vendorName + " " + line.substr(7);
    }
  }
  return std::nullopt;
}

bool isCard(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return false;
  // "card" alone fails the size test; "card0-HDMI-A-1" and "renderD128" fail the digit test.
  return name.find_first_not_of("0123456789", 4) == std::string::npos;  // not "card0-HDMI-A-1"
}

std::string adapterName(const SystemSources& sources, const fs::path& device) {
  const auto vendor = pciId(device / "vendor");
  const auto product = pciId(device / "device");
  if (vendor && product) {
    if (auto name = listedName(sources.pciIds, *vendor, *product); name && isUtf8(*name)) return *name;
  }
  std::error_code error;
  // The driver entry is a link whose last component names the driver; a missing link sets error
  // and falls through to the numeric name.
  const std::string driver = fs::read_symlink(device / "driver", error).filename().string();
  if (!error && !driver.empty() && isUtf8(driver)) return driver;
  if (vendor && product) return "PCI " + hex4(*vendor) + ":" + hex4(*product);
  return "";
}

}  // namespace

bool isUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

std::vector<std::string> displayAdapters(const SystemSources& sources) {
  std::set<std::string> names;
  std::error_code error;
  // Iteration stops at the first error, so a missing DRM folder yields an empty list.
  for (fs::directory_iterator entry(sources.drmClass, error), end; !error && entry != end; entry.increment(error)) {
    if (!isCard(entry->path().filename().string())) continue;
    if (std::string name = adapterName(sources, entry->path() / "device"); !name.empty()) names.insert(name);
  }
  return {names.begin(), names.end()};
}

}  // namespace qrn::telemetry
