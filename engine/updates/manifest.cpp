/*
 * Checks an update manifest before anything relies on it, rejecting it through fail with a French
 * message at the first broken rule, while missing keys or wrong JSON types raise the JSON
 * library's own errors. validateManifest checks the header first: format, platform, hex revision
 * and commit, and the optional component. It then walks the files once, checking each path with
 * acceptablePath and deviceName, each digest with lowerHex and each size with byteCount, and keeps
 * a running total. Paths are kept twice: lower-cased, to catch duplicates and file/folder clashes
 * whatever their case, and as written, to find the exact required names from requiredPaths.
 */
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/updates/client.h"
#include "engine/updates/file_primitives.h"
#include "platform/platform_name.h"

namespace qrn::updates {
namespace {

// Limits on a manifest: a file count and path length for any component, a per-file and
// whole-release byte cap, and tighter count and byte caps applied only to the launcher.
constexpr std::size_t maximumFiles = 20000;
constexpr std::size_t maximumPathBytes = 240;
constexpr std::uint64_t maximumFileSize = 1ULL << 30;      // 1 GiB
constexpr std::uint64_t maximumReleaseSize = 8ULL << 30;   // 8 GiB
constexpr std::size_t maximumLauncherFiles = 512;
constexpr std::uint64_t maximumLauncherSize = 256ULL << 20;  // 256 MiB

// True only for exactly `length` characters from 0-9 and a-f, so 64 'B's fail as a revision and 63
// 'b's fail on length.
bool lowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// No backslash, colon or byte above ASCII passes, so "a\\b" and "é.txt" are refused before any
// component is examined.
bool allowedPathCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '+' || c == ' ' || c == '-';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 name devices on Windows whatever follows the first dot.
bool deviceName(std::string_view component) {
  // Only the part before the first dot counts: "lpt1.log" gives "LPT1", a device, while "COM10"
  // has five characters and is not one.
  const std::string_view stem = component.substr(0, component.find('.'));
  std::string name;
  for (char c : stem) name.push_back(upper(c));
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
  return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) && name[3] >= '0' && name[3] <= '9';
}

bool acceptablePath(std::string_view path) {
  if (path.empty() || path.size() > maximumPathBytes) return false;
  if (path.front() == '/' || path.back() == '/') return false;
  for (char c : path) {
    if (!allowedPathCharacter(c)) return false;
  }
  // Components are cut at each slash; with no leading or trailing slash the last one is never
  // empty, and start then passes path.size(), ending the loop. "a//b" yields "a", then an empty
  // component, and fails.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component.empty()) return false;  // "//"
    if (component == "." || component == "..") return false;
    if (component.back() == '.' || component.back() == ' ') return false;
    if (deviceName(component)) return false;
    start = end + 1;
  }
  return true;
}

// ASCII-only folding is enough, since insert only runs after acceptablePath has admitted nothing
// else.
std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// A byte count: a non-negative integer (a float only when it holds a whole number).
bool byteCount(const nlohmann::json& value, std::uint64_t& size) {
  if (value.is_number_unsigned()) {
    size = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return false;
    size = static_cast<std::uint64_t>(number);
    return true;
  }
  if (value.is_number_float()) {
    // !(number >= 0) also rejects NaN; the upper bound is tested before the cast so no
    // out-of-range double is converted; the round trip rejects fractions: 1.5 casts to 1, which
    // differs, while 1.0 passes as 1.
    const double number = value.get<double>();
    if (!(number >= 0) || number > static_cast<double>(maximumReleaseSize) ||
        number != static_cast<double>(static_cast<std::uint64_t>(number))) {
      return false;
    }
    size = static_cast<std::uint64_t>(number);
    return true;
  }
  // A string, boolean or null makes get throw the JSON library's type_error here.
  value.get<std::uint64_t>();  // anything else is the JSON library's type error
  return false;
}

std::vector<std::string> requiredPaths(Component component, Game game) {
  using oravel::platform::executableName;
  if (component == Component::launcher) return {executableName("quarrion_launcher"), "sans.ttf", "serif.ttf", "launcher.png"};
  // Veyport needs only its executable; any other game gets the Quarrion list.
  if (game == Game::veyport) return {executableName("veyport")};
  return {executableName("quarrion"), "data/combat.json", "data/gameplay.json", "data/scenes.json"};
}

}  // namespace

void validateManifest(const nlohmann::json& manifest, Component expected, Game game) {
  if (!manifest.is_object()) fail("Composant de mise à jour incorrect.");
  // Comparing with 1 lets 1.0 pass and refuses the text "1"; a missing key throws out_of_range
  // from at, and a non-text revision or commit throws type_error from get_ref.
  const bool compatible = manifest.at("format") == 1 && manifest.at("platform") == platform &&
                          lowerHex(manifest.at("revision").get_ref<const std::string&>(), 64) &&
                          lowerHex(manifest.at("commit").get_ref<const std::string&>(), 40);
  if (!compatible) fail("Version incompatible avec ce lanceur.");

  const char* expectedName = expected == Component::launcher ? "launcher" : "game";
  const auto component = manifest.find("component");
  // The key may be absent; when present, anything but the expected text, even a number, is
  // refused.
  if (component != manifest.end() && *component != expectedName) fail("Composant de mise à jour incorrect.");

  const nlohmann::json& files = manifest.at("files");
  if (!files.is_array() || files.empty() || files.size() > maximumFiles) fail("Liste de fichiers invalide.");

  // Lower-cased paths, looked up as views into `folded` so that ancestor checks allocate nothing.
  std::vector<std::string> folded;
  // Reserving every entry up front keeps push_back from reallocating, so the views in `paths`,
  // some into strings held inline, stay valid.
  folded.reserve(files.size());
  std::unordered_set<std::string_view> paths;
  paths.reserve(files.size() * 2);
  // Paths as written: this platform's file names are case-sensitive, so a required file is only
  // present under its exact name ("QUARRION_LAUNCHER" would leave "quarrion_launcher" unchecked).
  std::unordered_set<std::string_view> exact;
  exact.reserve(files.size() * 2);
  const auto insert = [&](const std::string& path) {
    std::string lower = lowered(path);
    if (paths.contains(lower)) return false;
    folded.push_back(std::move(lower));
    paths.insert(folded.back());
    return true;
  };
  std::uint64_t total = 0;
  for (const nlohmann::json& entry : files) {
    const auto& path = entry.at("path").get_ref<const std::string&>();
    std::uint64_t size = 0;
    // The size is read before the chain below, so a size of the wrong JSON type throws even when
    // the path is already bad.
    const bool sized = byteCount(entry.at("size"), size);
    // insert runs only for an acceptable path. total + size cannot overflow, since size is at most
    // 1 GiB and total at most 8 GiB: with eight 1 GiB files counted, one more byte makes 8 GiB + 1
    // and fails.
    const bool valid = acceptablePath(path) && insert(path) &&
                       entry.at("sha256").is_string() &&
                       lowerHex(entry.at("sha256").get_ref<const std::string&>(), 64) && sized && size <= maximumFileSize &&
                       total + size <= maximumReleaseSize;
    if (!valid) fail("Fichier de version invalide : " + path);
    exact.insert(path);
    if (const auto executable = entry.find("executable"); executable != entry.end() && !executable->is_boolean()) {
      fail("Permissions invalides.");
    }
    total += size;
  }

  if (expected == Component::launcher && (files.size() > maximumLauncherFiles || total > maximumLauncherSize)) {
    fail("Paquet du lanceur trop volumineux.");
  }

  for (const std::string& required : requiredPaths(expected, game)) {
    if (!exact.contains(required)) fail("Version incomplète : " + required);
  }

  // Every prefix of a folded path that ends before a slash is looked up: "x/y/z/w.txt" tries
  // "x/y/z", "x/y" and "x", so a listed "x/y" or "X/y" fails; slash > 0 keeps slash - 1 from
  // wrapping.
  for (const std::string_view path : paths) {
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
      if (paths.contains(path.substr(0, slash))) fail("Un fichier ne peut pas être un dossier.");
    }
  }
}

}  // namespace qrn::updates
