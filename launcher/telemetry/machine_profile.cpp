/*
 * Builds the machine profile: the system description comes from os-release plus the kernel
 * release, the processor brand from CPUID, and the cores, memory and display adapters from
 * platform and adapter helpers. operatingSystem scans os-release line by line, prefers PRETTY_NAME
 * over NAME and follows the file when it is a link. launch hashes this profile to name its file,
 * so two calls on one machine should give equal documents.
 */
#include "launcher/telemetry/machine_profile.h"

#include <cpuid.h>

#include <cstring>
#include <set>

#include "launcher/telemetry/display_adapters.h"
#include "launcher/telemetry/bounded_file.h"
#include "platform/system_info.h"

namespace qrn::telemetry {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t osReleaseLimit = 65536;

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return "";
  // Example: "  a b \n" gives "a b"; text made only of whitespace gives "".
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// A value of os-release: shell-like, optionally quoted, with backslash escapes.
std::string unquoted(const std::string& value) {
  // A value that is unquoted, or whose last character is not its opening quote, is returned as it
  // stands.
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
    return value;
  }
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    // A backslash is dropped and the next character kept, unless that backslash is the last
    // character before the closing quote. Example: "Say \"hi\"" gives Say "hi".
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    text += value[i];
  }
  return text;
}

}  // namespace

std::string operatingSystem(const fs::path& osRelease, const std::string& kernelRelease) {
  std::string name;
  BoundedRead read = readBoundedFile(osRelease, osReleaseLimit);
  if (read.result == BoundedRead::Result::link) {
    // /etc/os-release is normally a link to /usr/lib/os-release: a system file, not the state tree.
    std::error_code error;
    // canonical resolves the whole chain of links, and only a successful resolution is read again.
    const fs::path target = fs::canonical(osRelease, error);
    if (!error) read = readBoundedFile(target, osReleaseLimit);
  }
  if (read.result == BoundedRead::Result::read) {
    std::string fallback;
    std::size_t start = 0;
    while (start < read.bytes.size()) {
      std::size_t end = read.bytes.find('\n', start);
      if (end == std::string::npos) end = read.bytes.size();
      const std::string line = read.bytes.substr(start, end - start);
      start = end + 1;
      // A later line overwrites an earlier one, so the last PRETTY_NAME wins; 12 is the length of
      // "PRETTY_NAME=".
      if (line.rfind("PRETTY_NAME=", 0) == 0) name = trimmed(unquoted(trimmed(line.substr(12))));
      // A PRETTY_NAME line does not start with "NAME=", so it never feeds the fallback.
      if (line.rfind("NAME=", 0) == 0) fallback = trimmed(unquoted(trimmed(line.substr(5))));
    }
    if (name.empty()) name = fallback;
  }
  // A name that is not UTF-8 is dropped and the kernel alone describes the system.
  if (!isUtf8(name)) name.clear();
  const std::string kernel = kernelRelease.empty() || !isUtf8(kernelRelease) ? "Linux" : "Linux " + kernelRelease;
  // Example: Debian's PRETTY_NAME with kernel 6.1.0-18-amd64 gives "Debian GNU/Linux 12 (bookworm)
  // (Linux 6.1.0-18-amd64)".
  return name.empty() ? kernel : name + " (" + kernel + ")";
}

std::string processorBrand() {
  unsigned int registers[4] = {};
  // Leaf 0x80000000 reports the highest extended leaf available; the brand string needs leaves up
  // to 0x80000004.
  if (__get_cpuid(0x80000000u, &registers[0], &registers[1], &registers[2], &registers[3]) == 0 ||
      registers[0] < 0x80000004u) {
    return "Unknown";
  }
  // Three leaves of 16 bytes each, plus a final byte that stays zero.
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __get_cpuid(0x80000002u + leaf, &registers[0], &registers[1], &registers[2], &registers[3]);
    // The four registers are copied in EAX, EBX, ECX, EDX order, the order the brand's bytes come
    // in.
    std::memcpy(brand + leaf * 16, registers, 16);
  }
  std::string text = trimmed(std::string(brand, 48));
  // The text is cut at the first NUL, then trimmed again for the spaces before it.
  return trimmed(text.substr(0, text.find('\0')));
}

nlohmann::json machineProfile(const SystemSources& sources) {
  const std::string kernelRelease = oravel::platform::kernelRelease();
  std::string os = operatingSystem(sources.osRelease, kernelRelease);
  if (os.empty()) os = oravel::platform::systemFamily();
  return nlohmann::json{{"schema", 1},
                        {"os", os},
                        {"architecture", "x86_64"},
                        {"cpu", processorBrand()},
                        {"logicalCores", oravel::platform::logicalCores()},
                        {"ramMiB", oravel::platform::memoryMiB()},
                        {"gpus", displayAdapters(sources)}};
}

}  // namespace qrn::telemetry
