/*
 * Turns the launcher's argument vector into a CommandLine. parseCommandLine starts from
 * defaultOptions, lets each recognised flag or value overwrite a field, and throws a French
 * message on anything else. run then calls validateOptions on the display and polling numbers and
 * settleServiceUrls on the four service URLs. opensWindow and the two text builders only read the
 * result. The path constants serve both the default URLs and the retired-origin comparison, so the
 * two stay in step.
 */
#include "launcher/app/command_line.h"

#include <limits>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/updates/client.h"
#include "launcher/core/service_origins.h"
#include "platform/utf8_path.h"

namespace oravel {
namespace {

// Each path is appended to an origin both when a default is built and when a retired URL is
// recognised, so editing one here changes both.
const std::string gamePath = "/quarrion-desktop";
const std::string veyportPath = "/veyport-desktop";
const std::string launcherPath = "/launcher";
const std::string accountPath = "/quarrion-api/v1";

std::string defaultUrl(const std::string& path) { return std::string(defaultServiceOrigin) + path; }

void dropTrailingSlashes(std::string& url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
}

}  // namespace

std::int32_t integer(std::string_view text) {
  const auto refuse = [&]() -> std::int32_t { throw std::runtime_error("Nombre invalide : " + std::string(text)); };
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // An empty text or a lone "-" has no digits and is refused here. A leading "+" or space reaches
  // the digit loop and is refused there.
  if (digits.empty()) return refuse();
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refuse();
    value = value * 10 + (c - '0');
    // Refuses as soon as the magnitude passes 2147483648, so the 64-bit accumulator never wraps on
    // long inputs such as twenty nines. Exactly 2147483648 gets through because its negative still
    // fits.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return refuse();
  }
  if (negative) value = -value;
  // This range check refuses a positive "2147483648", while "-2147483648" becomes the 32-bit
  // minimum.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return refuse();
  }
  return static_cast<std::int32_t>(value);
}

// True only when there is no informational answer, no folder or crash text, and no maintenance
// flag. run uses it to decide whether a refused lock should bring the open window to the front.
bool opensWindow(const CommandLine& line) {
  return line.answer == CommandLine::Answer::none && line.targetFolder.empty() && line.shortcutFolder.empty() &&
         line.crash.empty() && !line.check && !line.install && !line.checkLauncher && !line.updateLauncher &&
         !line.uninstall && !line.downloadStatus && !line.pauseDownload && !line.machineInfo && !line.telemetryFlush;
}

Options defaultOptions() {
  Options options;
  options.gameUrl = defaultUrl(gamePath);
  options.veyportUrl = defaultUrl(veyportPath);
  options.launcherUrl = defaultUrl(launcherPath);
  options.accountUrl = defaultUrl(accountPath);
  return options;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.options = defaultOptions();
  Options& o = line.options;
  // Element 0 is the program path and is skipped. A later occurrence of an option overwrites an
  // earlier one.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Consumes the next element whatever it holds, so "--submit-crash --help" stores "--help" as
    // the crash text and parsing goes on.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw std::runtime_error("Valeur manquante : " + option);
      return arguments[++i];
    };
    if (option == "--state") {
      line.statePath = fromUtf8(value());
      line.statePresent = true;
    } else if (option == "--url") {
      o.gameUrl = value();
    } else if (option == "--veyport-url") {
      o.veyportUrl = value();
    } else if (option == "--launcher-url") {
      o.launcherUrl = value();
    } else if (option == "--account-url") {
      o.accountUrl = value();
    } else if (option == "--offline") {
      o.offline = true;
    } else if (option == "--allow-local-http") {
      o.allowLocalHttp = true;
    } else if (option == "--no-self-update") {
      o.selfUpdate = false;
    } else if (option == "--game") {
      const std::string& game = value();
      // Names are matched case-sensitively, so "Quarrion" is refused. run picks its second client
      // when the value is 1.
      if (game == "quarrion") {
        o.game = 0;
      } else if (game == "veyport") {
        o.game = 1;
      } else {
        throw std::runtime_error("Jeu inconnu : " + game);
      }
    } else if (option == "--check") {
      line.check = true;
    } else if (option == "--install") {
      line.install = true;
    } else if (option == "--check-launcher") {
      line.checkLauncher = true;
    } else if (option == "--update-launcher") {
      line.updateLauncher = true;
    } else if (option == "--move-game" || option == "--install-dir") {
      line.targetFolder = fromUtf8(value());
    } else if (option == "--uninstall-game") {
      line.uninstall = true;
    } else if (option == "--download-status") {
      line.downloadStatus = true;
    } else if (option == "--pause-download") {
      line.pauseDownload = true;
    } else if (option == "--machine-info") {
      line.machineInfo = true;
    } else if (option == "--telemetry-flush") {
      line.telemetryFlush = true;
    } else if (option == "--submit-crash") {
      line.crash = value();
    } else if (option == "--create-shortcut") {
      line.shortcutFolder = fromUtf8(value());
    } else if (option == "--poll-seconds") {
      o.pollSeconds = integer(value());
    } else if (option == "--frames") {
      o.frames = integer(value());
    } else if (option == "--width") {
      o.width = integer(value());
    } else if (option == "--height") {
      o.height = integer(value());
    } else if (option == "--capture") {
      o.capturePath = fromUtf8(value());
    } else if (option == "--diagnostics") {
      o.diagnostics = fromUtf8(value());
    } else if (option == "--panel") {
      const std::string& panel = value();
      if (panel != "social" && panel != "account" && panel != "settings" && panel != "news" && panel != "none") {
        throw std::runtime_error("Panneau inconnu : " + panel);
      }
      o.panel = panel;
    } else if (option == "--launcher-version") {
      line.answer = CommandLine::Answer::version;
      return line;
    } else if (option == "--help") {
      line.answer = CommandLine::Answer::help;
      return line;
    } else {
      throw std::runtime_error("Option inconnue : " + option);
    }
  }
  return line;
}

void validateOptions(const Options& o) {
  // Bounds are inclusive: width 920 to 7680, height 620 to 4320, poll 1 to 3600 seconds, and
  // frames from 0 up.
  const bool valid = o.frames >= 0 && o.width >= 920 && o.width <= 7680 && o.height >= 620 && o.height <= 4320 &&
                     o.pollSeconds >= 1 && o.pollSeconds <= 3600;
  if (!valid) throw std::runtime_error("Options d’affichage ou de vérification invalides.");
}

void settleServiceUrls(Options& o) {
  // Slashes go first, so a retired origin written with trailing slashes still matches the exact
  // comparison below.
  for (std::string* url : {&o.gameUrl, &o.veyportUrl, &o.launcherUrl, &o.accountUrl}) dropTrailingSlashes(*url);
  // Only the game and account URLs are compared, and only an exact origin-plus-path match is
  // replaced. The other two URLs keep any origin.
  for (const std::string_view origin : legacyOrigins) {
    if (o.gameUrl == std::string(origin) + gamePath) o.gameUrl = defaultUrl(gamePath);
    if (o.accountUrl == std::string(origin) + accountPath) o.accountUrl = defaultUrl(accountPath);
  }
}

std::string usageText() {
  return "Oravel Games [--game quarrion|veyport] [--state chemin] [--offline]\n"
         "              [--check|--install|--check-launcher|--update-launcher]\n";
}

std::string versionText() {
  // nlohmann::json keeps object keys sorted by default, so the dump lists name, platform,
  // updateProtocol, version whatever order is written here.
  const nlohmann::json document = {{"name", "Oravel Games"},
                                   {"platform", qrn::updates::platform},
                                   {"updateProtocol", 1},
                                   {"version", "1.0.0"}};
  return document.dump() + "\n";
}

}  // namespace oravel
