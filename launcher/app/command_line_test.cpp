/*
 * Pins the command-line rules with table-driven gtest cases: integer's accepted and refused texts,
 * the defaults and every option, the failure messages, the early stop at informational modes, the
 * limits of validateOptions, and the URL settling. failureOf turns a throw into its message and
 * yields an empty string when nothing is thrown, so one comparison covers both outcomes.
 */
#include "launcher/app/command_line.h"

#include <optional>

#include <gtest/gtest.h>

#include "launcher/core/service_origins.h"
#include "platform/platform_name.h"
#include "tests/support/failure.h"

namespace oravel {
namespace {

using oravel::testing::failureOf;

// Supplies element 0, which parseCommandLine skips, so each case lists only real options.
CommandLine parse(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/opt/oravel/quarrion_launcher");
  return parseCommandLine(rest);
}

TEST(Integer, AcceptedAndRefusedTexts) {
  struct Case {
    const char* text;
    // An empty optional marks a text that must be refused, with the text itself echoed in the
    // message.
    std::optional<std::int32_t> value;
  };
  // Cases sit at both ends of the 32-bit range. The minimum is spelt -2147483647 - 1 because the
  // literal 2147483648 does not fit in int. The twenty-digit case exercises the early refusal that
  // keeps the accumulator from wrapping.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-1", -1},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"1x", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"--1", std::nullopt},
      {"٣", std::nullopt},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(integer(c.text), *c.value) << c.text;
    } else {
      // The expected message is the fixed prefix plus the raw text, even for the empty and
      // non-ASCII cases.
      EXPECT_EQ(failureOf([&] { integer(c.text); }), std::string("Nombre invalide : ") + c.text);
    }
  }
}

TEST(ParseCommandLine, DefaultsWithoutArguments) {
  const CommandLine line = parse({});
  const std::string origin(defaultServiceOrigin);
  EXPECT_EQ(line.options.gameUrl, origin + "/quarrion-desktop");
  EXPECT_EQ(line.options.veyportUrl, origin + "/veyport-desktop");
  EXPECT_EQ(line.options.launcherUrl, origin + "/launcher");
  EXPECT_EQ(line.options.accountUrl, origin + "/quarrion-api/v1");
  // Only the origin comes from the shared constant, so its scheme is checked separately here.
  EXPECT_TRUE(origin.starts_with("https://"));
  // Sizes, poll interval and selfUpdate come from Options' own defaults, since defaultOptions sets
  // only the four URLs.
  EXPECT_EQ(line.options.width, 1280);
  EXPECT_EQ(line.options.height, 760);
  EXPECT_EQ(line.options.pollSeconds, 30);
  EXPECT_TRUE(line.options.selfUpdate);
  EXPECT_FALSE(line.statePresent);
  EXPECT_EQ(line.answer, CommandLine::Answer::none);
}

TEST(ParseCommandLine, EveryOption) {
  // One vector holds every option. The crash value swallows the "--help" after it, which is why
  // answer stays none and parsing reaches "--panel".
  const CommandLine line =
      parse({"--state", "/tmp/état", "--url", "https://a/q", "--veyport-url", "https://a/v", "--launcher-url",
             "https://a/l", "--account-url", "https://a/api", "--offline", "--allow-local-http", "--no-self-update",
             "--game", "veyport", "--check", "--install", "--check-launcher", "--update-launcher", "--move-game",
             "/games/old", "--install-dir", "/games/new", "--uninstall-game", "--download-status",
             "--pause-download", "--machine-info", "--telemetry-flush", "--submit-crash", "--help",
             "--create-shortcut", "/desk", "--poll-seconds", "5", "--frames", "3", "--width", "1000", "--height",
             "700", "--capture", "/tmp/c.png", "--diagnostics", "/tmp/d.json", "--panel", "news"});
  const Options& o = line.options;
  EXPECT_EQ(line.statePath, "/tmp/état");
  EXPECT_TRUE(line.statePresent);
  EXPECT_EQ(o.gameUrl, "https://a/q");
  EXPECT_EQ(o.veyportUrl, "https://a/v");
  EXPECT_EQ(o.launcherUrl, "https://a/l");
  EXPECT_EQ(o.accountUrl, "https://a/api");
  EXPECT_TRUE(o.offline && o.allowLocalHttp && !o.selfUpdate);
  // The value "veyport" maps to game index 1.
  EXPECT_EQ(o.game, 1u);
  EXPECT_TRUE(line.check && line.install && line.checkLauncher && line.updateLauncher && line.uninstall &&
              line.downloadStatus && line.pauseDownload && line.machineInfo && line.telemetryFlush);
  EXPECT_EQ(line.targetFolder, "/games/new");  // one folder for both options, the later wins
  EXPECT_EQ(line.crash, "--help");             // a value option takes the next element whatever it is
  EXPECT_EQ(line.shortcutFolder, "/desk");
  EXPECT_EQ(o.pollSeconds, 5);
  EXPECT_EQ(o.frames, 3);
  EXPECT_EQ(o.width, 1000);
  EXPECT_EQ(o.height, 700);
  EXPECT_EQ(o.capturePath, "/tmp/c.png");
  EXPECT_EQ(o.diagnostics, "/tmp/d.json");
  EXPECT_EQ(o.panel, "news");
  EXPECT_EQ(line.answer, CommandLine::Answer::none);
}

TEST(ParseCommandLine, Failures) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  // Each message names the offending element. "--monitor-game" is unknown here because run
  // recognises it only as the first argument, before parsing. The invalid-UTF-8 case fails inside
  // fromUtf8 with its own message, and the last case shows that an error before "--help" still
  // throws.
  const Case cases[] = {
      {{"--state"}, "Valeur manquante : --state"},
      {{"--offline", "--panel"}, "Valeur manquante : --panel"},
      {{"--game", "Quarrion"}, "Jeu inconnu : Quarrion"},
      {{"--panel", "friends"}, "Panneau inconnu : friends"},
      {{"--width", "+1"}, "Nombre invalide : +1"},
      {{"--frames", "1x"}, "Nombre invalide : 1x"},
      {{"--height", "2147483648"}, "Nombre invalide : 2147483648"},
      {{"--Offline"}, "Option inconnue : --Offline"},
      {{"--offline", "--monitor-game"}, "Option inconnue : --monitor-game"},
      {{"extra"}, "Option inconnue : extra"},
      {{"--state", "\xFF"}, "Texte UTF-8 invalide."},
      {{"--width", "x", "--help"}, "Nombre invalide : x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf([&] { parse(c.arguments); }), c.message) << c.arguments.front();
  }
}

// Parsing stops at the informational option: the "--bogus" after "--help" and the missing value of
// the trailing "--state" are never read.
TEST(ParseCommandLine, InformationalModesEndTheParse) {
  EXPECT_EQ(parse({"--help", "--width", "5", "--bogus"}).answer, CommandLine::Answer::help);
  EXPECT_EQ(parse({"--width", "5", "--help"}).answer, CommandLine::Answer::help);
  EXPECT_EQ(parse({"--launcher-version", "--state"}).answer, CommandLine::Answer::version);
  EXPECT_EQ(usageText(),
            "Oravel Games [--game quarrion|veyport] [--state chemin] [--offline]\n"
            "              [--check|--install|--check-launcher|--update-launcher]\n");
  // Keys appear sorted because of nlohmann::json's ordered object storage. The platform field must
  // equal platform::name.
  EXPECT_EQ(versionText(), std::string("{\"name\":\"Oravel Games\",\"platform\":\"") + platform::name +
                               "\",\"updateProtocol\":1,\"version\":\"1.0.0\"}\n");
}

TEST(ValidateOptions, Limits) {
  struct Case {
    std::int32_t width, height, frames, pollSeconds;
    bool valid;
  };
  // Each valid row sits on a bound, and each invalid row is one step past a bound, for width,
  // height, frames and poll in turn.
  const Case cases[] = {
      {1280, 760, 0, 30, true},     {920, 620, 0, 3600, true},  {7680, 4320, 100, 1, true},
      {919, 760, 0, 30, false},     {7681, 760, 0, 30, false},  {1280, 619, 0, 30, false},
      {1280, 4321, 0, 30, false},   {1280, 760, -1, 30, false}, {1280, 760, 0, 0, false},
      {1280, 760, 0, 3601, false},
  };
  for (const Case& c : cases) {
    // A fresh Options keeps every field except the four under test at its default.
    Options o;
    o.width = c.width;
    o.height = c.height;
    o.frames = c.frames;
    o.pollSeconds = c.pollSeconds;
    EXPECT_EQ(failureOf([&] { validateOptions(o); }),
              c.valid ? "" : "Options d’affichage ou de vérification invalides.")
        << c.width << "x" << c.height << " frames " << c.frames << " poll " << c.pollSeconds;
  }
}

TEST(SettleServiceUrls, TrailingSlashesAndRetiredOrigins) {
  const Options defaults = defaultOptions();
  // For every retired origin, game and account URLs fall back to the defaults even with trailing
  // slashes, while the other two keep the retired origin.
  for (const std::string_view retired : legacyOrigins) {
    Options o = defaultOptions();
    o.gameUrl = std::string(retired) + "/quarrion-desktop//";
    o.accountUrl = std::string(retired) + "/quarrion-api/v1";
    o.veyportUrl = std::string(retired) + "/veyport-desktop/";
    o.launcherUrl = std::string(retired) + "/launcher";
    settleServiceUrls(o);
    EXPECT_EQ(o.gameUrl, defaults.gameUrl);
    EXPECT_EQ(o.accountUrl, defaults.accountUrl);
    EXPECT_EQ(o.veyportUrl, std::string(retired) + "/veyport-desktop");  // kept, only without the slash
    EXPECT_EQ(o.launcherUrl, std::string(retired) + "/launcher");
  }
  // Outside the retired list the origin stays, and a retired origin followed by a different path
  // is not rewritten.
  Options o = defaultOptions();
  o.gameUrl = "http://127.0.0.1:8080/quarrion-desktop///";
  o.accountUrl = std::string(legacyOrigins[0]) + "/other";
  settleServiceUrls(o);
  EXPECT_EQ(o.gameUrl, "http://127.0.0.1:8080/quarrion-desktop");
  EXPECT_EQ(o.accountUrl, std::string(legacyOrigins[0]) + "/other");
}

}  // namespace
}  // namespace oravel
