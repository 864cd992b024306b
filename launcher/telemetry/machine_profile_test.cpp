// The machine profile: its members, the operating system's description and the display adapters
// read from fixture sysfs folders and a fixture PCI name list.
#include "launcher/telemetry/machine_profile.h"

#include <gtest/gtest.h>

#include "launcher/telemetry/display_adapters.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::telemetry {
namespace {

namespace fs = std::filesystem;
using oravel::testing::TempFolder;
using oravel::testing::writeFile;

// Vendor lines have no tab and device lines one tab; the two-tab line is a subsystem, and the "C"
// section lists classes rather than vendors.
const char* const pciIds =
    "# pci.ids excerpt\n"
    "10de  NVIDIA Corporation\n"
    "\t2206  GA102 [GeForce RTX 3080]\n"
    "\t\t10de 1467  GA102 [GeForce RTX 3080 Founders Edition]\n"
    "\t2484  GA104 [GeForce RTX 3070]\n"
    "1234  Technical Corp.\n"
    "\t1111  QEMU Virtual Video Controller\n"
    "8086  Intel Corporation\n"
    "\t46a6  Alder Lake-P GT2 [Iris Xe Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

struct Adapter {
  std::string entry;   // name below the drm folder
  std::string vendor;  // "" : no file
  std::string device;
  std::string driver;  // "" : no driver link
};

// Builds a fixture drm tree from the adapters and returns what displayAdapters reads from it. An
// empty vendor or device leaves that file out, and an empty driver makes no link.
std::vector<std::string> adaptersOf(const std::vector<Adapter>& adapters) {
  TempFolder fixture;
  SystemSources sources;
  sources.drmClass = fixture / "drm";
  sources.pciIds = fixture / "pci.ids";
  writeFile(sources.pciIds, pciIds);
  fs::create_directories(sources.drmClass);
  for (const Adapter& adapter : adapters) {
    const fs::path device = sources.drmClass / adapter.entry / "device";
    fs::create_directories(device);
    if (!adapter.vendor.empty()) writeFile(device / "vendor", adapter.vendor + "\n");
    if (!adapter.device.empty()) writeFile(device / "device", adapter.device + "\n");
    // The link imitates sysfs's relative form; the expected results use only its last component,
    // the driver's name.
    if (!adapter.driver.empty()) fs::create_symlink("../../../bus/pci/drivers/" + adapter.driver, device / "driver");
  }
  return displayAdapters(sources);
}

TEST(DisplayAdapters, AreNamedSortedAndListedOnce) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<std::string> expected;
  };
  // The cases show the fallback order: vendor and device names from pci.ids, else the driver's
  // name, else "PCI vendor:device", else nothing. Equal names appear once, the list is sorted
  // byte-wise (so "Intel" comes before "NVIDIA"), and only bare cardN entries count as adapters.
  const Case cases[] = {
      {"no adapter", {}, {}},
      {"one adapter", {{"card0", "0x10de", "0x2206", "nvidia"}}, {"NVIDIA Corporation GA102 [GeForce RTX 3080]"}},
      {"two adapters with one name",
       {{"card0", "0x10de", "0x2484", "nvidia"}, {"card1", "0x10de", "0x2484", "nvidia"}},
       {"NVIDIA Corporation GA104 [GeForce RTX 3070]"}},
      {"sorted byte-wise",
       {{"card0", "0x8086", "0x46a6", "i915"}, {"card1", "0x10de", "0x2206", "nvidia"}},
       {"Intel Corporation Alder Lake-P GT2 [Iris Xe Graphics]", "NVIDIA Corporation GA102 [GeForce RTX 3080]"}},
      {"connectors and render nodes are not adapters",
       {{"card0", "0x1234", "0x1111", "bochs-drm"}, {"card0-Virtual-1", "0x10de", "0x2206", ""},
        {"renderD128", "0x10de", "0x2484", ""}},
       {"Technical Corp. QEMU Virtual Video Controller"}},
      {"unknown device: the driver's name", {{"card0", "0x10de", "0xffff", "nouveau"}}, {"nouveau"}},
      {"unknown vendor: the driver's name", {{"card0", "0xabcd", "0x2206", "virtio-pci"}}, {"virtio-pci"}},
      {"unknown ids and no driver", {{"card0", "0xabcd", "0x0001", ""}}, {"PCI abcd:0001"}},
      {"not a PCI device", {{"card0", "", "", "simple-framebuffer"}}, {"simple-framebuffer"}},
      {"a subsystem line is not a device", {{"card0", "0x10de", "0x1467", ""}}, {"PCI 10de:1467"}},
      {"nothing known at all", {{"card0", "", "", ""}}, {}},
  };
  for (const Case& test : cases) EXPECT_EQ(adaptersOf(test.adapters), test.expected) << test.name;
}

// A missing drm folder gives an empty list. A missing pci.ids still leaves the raw identifiers,
// here for a card with no driver.
TEST(DisplayAdapters, AMissingFolderOrNameListGivesWhatIsKnown) {
  SystemSources sources;
  sources.drmClass = "/nonexistent/drm";
  EXPECT_TRUE(displayAdapters(sources).empty());
  TempFolder fixture;
  sources.drmClass = fixture / "drm";
  sources.pciIds = fixture / "missing.ids";
  writeFile(sources.drmClass / "card0" / "device" / "vendor", "0x10de\n");
  writeFile(sources.drmClass / "card0" / "device" / "device", "0x2206\n");
  EXPECT_EQ(displayAdapters(sources), std::vector<std::string>{"PCI 10de:2206"});
}

TEST(OperatingSystem, NamesTheDistributionAndTheKernel) {
  struct Case {
    const char* osRelease;  // nullptr: no file
    std::string kernel;
    std::string expected;
  };
  // The cases cover PRETTY_NAME over NAME, NAME alone, single quotes, escaped quotes, no name
  // line, no file, no kernel release, and a name that is not UTF-8.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64)"},
      {"NAME=Fedora\n", "6.5.6", "Fedora (Linux 6.5.6)"},
      {"PRETTY_NAME='Arch Linux'\n", "6.6.1-arch1", "Arch Linux (Linux 6.6.1-arch1)"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "6.1", "Say \"hi\" (Linux 6.1)"},
      {"ID=debian\n", "6.1", "Linux 6.1"},
      {nullptr, "6.1", "Linux 6.1"},
      {nullptr, "", "Linux"},
      {"PRETTY_NAME=\"\xff\xfe\"\n", "6.1", "Linux 6.1"},  // not UTF-8: left out
  };
  for (const Case& test : cases) {
    // A fresh folder for each case, so the cases without a file really have none.
    TempFolder fixture;
    if (test.osRelease) writeFile(fixture / "os-release", test.osRelease);
    EXPECT_EQ(operatingSystem(fixture / "os-release", test.kernel), test.expected);
  }
}

TEST(MachineProfile, HasExactlyTheDocumentedMembers) {
  const nlohmann::json profile = machineProfile();
  std::vector<std::string> keys;
  for (const auto& member : profile.items()) keys.push_back(member.key());
  // The keys come out sorted because nlohmann::json's default object type orders its members by
  // key.
  EXPECT_EQ(keys, (std::vector<std::string>{"architecture", "cpu", "gpus", "logicalCores", "os", "ramMiB", "schema"}));
  EXPECT_EQ(profile.at("schema"), 1);
  EXPECT_EQ(profile.at("architecture"), "x86_64");
  EXPECT_TRUE(profile.at("cpu").is_string());
  EXPECT_EQ(profile.at("cpu"), processorBrand());
  EXPECT_GE(profile.at("logicalCores").get<int>(), 1);
  EXPECT_GT(profile.at("ramMiB").get<int>(), 0);
  EXPECT_TRUE(profile.at("gpus").is_array());
  EXPECT_FALSE(profile.at("os").get<std::string>().empty());
  // Two calls must agree, because launch names the profile file after the profile's hash.
  EXPECT_EQ(machineProfile(), profile);  // stable: one hash per machine
}

}  // namespace
}  // namespace qrn::telemetry
