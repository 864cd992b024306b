/*
 * Checks validateManifest against a table of cases, each a small edit to a fresh valid manifest
 * for its component and game. Each result is compared with the exact message expected, or with
 * empty text for acceptance. outcome turns the call into that text by catching std::runtime_error.
 * Errors the JSON library raises for missing keys or wrong types do not derive from it, so a
 * separate test expects them by type. Counts and sizes in the table sit just on either side of the
 * limits validateManifest keeps.
 */
#include <functional>

#include <gtest/gtest.h>

#include "engine/updates/client.h"
#include "engine/updates/manifest_test_support.h"
#include "platform/platform_name.h"

namespace qrn::updates {
namespace {
using nlohmann::json;

constexpr std::uint64_t GiB = 1ULL << 30;
// Empty text stands for acceptance: outcome returns it when nothing throws, so it compares equal
// to a Case message left empty.
const char* const accepted = "";

// One row: a name for failure output, an edit applied to the valid manifest, the expected message,
// and the component and game the manifest is built and checked for.
struct Case {
  const char* name;
  std::function<void(json&)> change;
  const char* message;  // empty: accepted
  Component component = Component::game;
  Game game = Game::quarrion;
};

std::string outcome(const json& manifest, Component component, Game game) {
  try {
    validateManifest(manifest, component, game);
    return accepted;
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

// Each added entry defaults to one byte, so it also counts toward the byte totals.
void addFile(json& m, const std::string& path, std::uint64_t size = 1) { m["files"].push_back(manifestEntry(path, size)); }

TEST(ValidateManifest, PlatformConstantIsThePlatformName) {
  // validateManifest compares a manifest's platform field with this constant, so it must match the
  // platform name.
  EXPECT_STREQ(platform, oravel::platform::name);
}

TEST(ValidateManifest, TableOfManifests) {
  const Case cases[] = {
      {"valid game", [](json&) {}, accepted},
      {"valid veyport", [](json&) {}, accepted, Component::game, Game::veyport},
      {"valid launcher", [](json&) {}, accepted, Component::launcher},
      {"format 1.0", [](json& m) { m["format"] = 1.0; }, accepted},
      {"extra keys kept", [](json& m) { m["published"] = "2026-01-01T00:00:00+01:00"; m["x"] = 1; }, accepted},
      {"format 2", [](json& m) { m["format"] = 2; }, "Version incompatible avec ce lanceur."},
      {"format text", [](json& m) { m["format"] = "1"; }, "Version incompatible avec ce lanceur."},
      {"other platform", [](json& m) { m["platform"] = "windows-x64-arm"; }, "Version incompatible avec ce lanceur."},
      {"upper-case revision", [](json& m) { m["revision"] = std::string(64, 'B'); },
       "Version incompatible avec ce lanceur."},
      {"short revision", [](json& m) { m["revision"] = std::string(63, 'b'); }, "Version incompatible avec ce lanceur."},
      {"long commit", [](json& m) { m["commit"] = std::string(41, 'c'); }, "Version incompatible avec ce lanceur."},
      {"component game", [](json& m) { m["component"] = "game"; }, accepted},
      {"component launcher for a game", [](json& m) { m["component"] = "launcher"; },
       "Composant de mise à jour incorrect."},
      {"component game for the launcher", [](json& m) { m["component"] = "game"; },
       "Composant de mise à jour incorrect.", Component::launcher},
      {"component not text", [](json& m) { m["component"] = 0; }, "Composant de mise à jour incorrect."},
      {"files not an array", [](json& m) { m["files"] = json::object(); }, "Liste de fichiers invalide."},
      {"files empty", [](json& m) { m["files"] = json::array(); }, "Liste de fichiers invalide."},
      {"20001 files",
       [](json& m) {
         // The 19997 added entries make the 20001 files of the case's name, one past maximumFiles.
         for (int i = 0; i < 19997; ++i) addFile(m, "f" + std::to_string(i));
       },
       "Liste de fichiers invalide."},
      {"accepted characters", [](json& m) { addFile(m, "a b/c+d-e_f.txt"); }, accepted},
      {"parent component", [](json& m) { addFile(m, "a/../b"); }, "Fichier de version invalide : a/../b"},
      {"dot component", [](json& m) { addFile(m, "./a"); }, "Fichier de version invalide : ./a"},
      {"final slash", [](json& m) { addFile(m, "a/"); }, "Fichier de version invalide : a/"},
      {"leading slash", [](json& m) { addFile(m, "/a"); }, "Fichier de version invalide : /a"},
      {"double slash", [](json& m) { addFile(m, "a//b"); }, "Fichier de version invalide : a//b"},
      {"component ending in a dot", [](json& m) { addFile(m, "dir./a"); }, "Fichier de version invalide : dir./a"},
      {"component ending in a space", [](json& m) { addFile(m, "a /b"); }, "Fichier de version invalide : a /b"},
      {"backslash", [](json& m) { addFile(m, "a\\b"); }, "Fichier de version invalide : a\\b"},
      {"non-ASCII", [](json& m) { addFile(m, "é.txt"); }, "Fichier de version invalide : é.txt"},
      {"empty path", [](json& m) { addFile(m, ""); }, "Fichier de version invalide : "},
      {"240 bytes", [](json& m) { addFile(m, std::string(240, 'p')); }, accepted},
      {"241 bytes", [](json& m) { addFile(m, std::string(241, 'p')); },
       "Fichier de version invalide : " },
      {"device con.txt", [](json& m) { addFile(m, "con.txt"); }, "Fichier de version invalide : con.txt"},
      {"device Aux", [](json& m) { addFile(m, "dir/Aux"); }, "Fichier de version invalide : dir/Aux"},
      {"device lpt1.log", [](json& m) { addFile(m, "lpt1.log"); }, "Fichier de version invalide : lpt1.log"},
      {"device COM9", [](json& m) { addFile(m, "COM9"); }, "Fichier de version invalide : COM9"},
      {"near device names",
       [](json& m) {
         // "console.txt" has a stem longer than any device name, "COM10" has two digits, and
         // "nul_x" has no dot, so its whole stem "NUL_X" is compared.
         addFile(m, "console.txt");
         addFile(m, "COM10");
         addFile(m, "nul_x");
       },
       accepted},
      {"duplicate by case",
       [](json& m) {
         // Lower-cased, both become "a.txt"; the second is refused and named in the message as
         // written.
         addFile(m, "A.txt");
         addFile(m, "a.txt");
       },
       "Fichier de version invalide : a.txt"},
      {"upper-case digest", [](json& m) { m["files"][0]["sha256"] = std::string(64, 'A'); },
       "Fichier de version invalide : quarrion"},
      {"digest not text", [](json& m) { m["files"][0]["sha256"] = 5; }, "Fichier de version invalide : quarrion"},
      {"negative size", [](json& m) { m["files"][0]["size"] = -1; }, "Fichier de version invalide : quarrion"},
      {"fractional size", [](json& m) { m["files"][0]["size"] = 1.5; }, "Fichier de version invalide : quarrion"},
      {"size of 1 GiB", [](json& m) { m["files"][0]["size"] = GiB; }, accepted},
      {"size over 1 GiB", [](json& m) { m["files"][0]["size"] = GiB + 1; }, "Fichier de version invalide : quarrion"},
      {"eight GiB in all",
       [](json& m) {
         // Zeroing the base sizes lets eight 1 GiB files total exactly 8 GiB, which the <= check
         // accepts.
         for (json& entry : m["files"]) entry["size"] = 0;
         for (int i = 0; i < 8; ++i) addFile(m, "big" + std::to_string(i), GiB);
       },
       accepted},
      {"over eight GiB",
       [](json& m) {
         for (json& entry : m["files"]) entry["size"] = 0;
         for (int i = 0; i < 8; ++i) addFile(m, "big" + std::to_string(i), GiB);
         // One more byte makes 8 GiB + 1, and the message names the entry that crossed the limit,
         // not the largest one.
         addFile(m, "one-more", 1);
       },
       "Fichier de version invalide : one-more"},
      {"executable flag", [](json& m) { m["files"][0]["executable"] = true; }, accepted},
      {"executable not boolean", [](json& m) { m["files"][0]["executable"] = "yes"; }, "Permissions invalides."},
      {"513 launcher files",
       [](json& m) {
         // The 509 added entries make the 513 files of the case's name, one past the launcher
         // limit; the next case adds 508 and sits exactly on it.
         for (int i = 0; i < 509; ++i) addFile(m, "f" + std::to_string(i));
       },
       "Paquet du lanceur trop volumineux.", Component::launcher},
      {"512 launcher files",
       [](json& m) {
         for (int i = 0; i < 508; ++i) addFile(m, "f" + std::to_string(i));
       },
       accepted, Component::launcher},
      {"launcher over 256 MiB", [](json& m) { addFile(m, "big", (256ULL << 20) - 3); },
       "Paquet du lanceur trop volumineux.", Component::launcher},
      {"launcher missing", [](json& m) { m["files"].erase(0); }, "Version incomplète : ", Component::launcher},
      {"font missing", [](json& m) { m["files"].erase(2); }, "Version incomplète : serif.ttf", Component::launcher},
      {"data file missing", [](json& m) { m["files"].erase(1); }, "Version incomplète : data/combat.json"},
      // File names are case-sensitive here: another case names another file, left unchecked.
      {"required path in another case", [](json& m) { m["files"][1]["path"] = "Data/Combat.json"; },
       "Version incomplète : data/combat.json"},
      {"launcher in another case",
       [](json& m) { m["files"][0]["path"] = oravel::platform::executableName("QUARRION_LAUNCHER"); },
       "Version incomplète : ", Component::launcher},
      {"optional path in another case", [](json& m) { addFile(m, "Data/Extra.JSON"); }, accepted},
      {"veyport needs its executable", [](json& m) { m["files"][0]["path"] = "other"; }, "Version incomplète : ",
       Component::game, Game::veyport},
      {"file also a folder",
       [](json& m) {
         // A file named "data" beside the required files below "data/" makes that name both a file
         // and a folder.
         addFile(m, "data");
       },
       "Un fichier ne peut pas être un dossier."},
      {"deep file also a folder",
       [](json& m) {
         // The clash is found across case: "X/y/z/w.txt" folds to "x/y/z/w.txt", whose prefix
         // "x/y" is a listed file.
         addFile(m, "x/y");
         addFile(m, "X/y/z/w.txt");
       },
       "Un fichier ne peut pas être un dossier."},
  };
  for (const Case& c : cases) {
    // Each case builds its own manifest, so no edit carries into the next case.
    json manifest = validManifest(c.component, c.game);
    c.change(manifest);
    std::string expected = c.message;
    // Messages that end with a name built here get it appended.
    if (expected == "Version incomplète : ") {
      expected += c.component == Component::launcher ? oravel::platform::executableName("quarrion_launcher")
                                                     : oravel::platform::executableName("veyport");
    }
    // The 241-character path is not written out in the table, so it is appended to the expected
    // message here.
    if (std::string(c.name) == "241 bytes") expected += std::string(241, 'p');
    EXPECT_EQ(outcome(manifest, c.component, c.game), expected) << c.name;
  }
}

// These errors come from the JSON library rather than fail, so outcome's runtime_error catch would
// not turn them into text; they are expected by type instead.
TEST(ValidateManifest, StructureErrorsAreJsonErrors) {
  json missingFormat = validManifest();
  missingFormat.erase("format");
  EXPECT_THROW(validateManifest(missingFormat, Component::game, Game::quarrion), json::out_of_range);

  json numericRevision = validManifest();
  numericRevision["revision"] = 5;
  EXPECT_THROW(validateManifest(numericRevision, Component::game, Game::quarrion), json::type_error);

  json numericPath = validManifest();
  numericPath["files"][0]["path"] = 5;
  EXPECT_THROW(validateManifest(numericPath, Component::game, Game::quarrion), json::type_error);

  json noFiles = validManifest();
  noFiles.erase("files");
  EXPECT_THROW(validateManifest(noFiles, Component::game, Game::quarrion), json::out_of_range);

  // An array is not an object, so the first check rejects it through fail, which outcome's catch
  // shows to be a runtime_error.
  EXPECT_THROW(validateManifest(json::array(), Component::game, Game::quarrion), std::runtime_error);
}

}  // namespace
}  // namespace qrn::updates
