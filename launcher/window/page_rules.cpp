/*
 * Turns one library snapshot and the window's PageContext into what the game page shows: the
 * status line, the detail line with its tone and progress bar, and the main button. It also gives
 * the sidebar subtitle, the notice after a game exits, the schedule of automatic checks and the
 * layout scale. statusLine, detailLine and primaryButton each pick one case by priority. Game 1
 * needs only a connected account and ignores the playtest status; only game 0 gives its exit codes
 * a meaning.
 */
#include "launcher/window/page_rules.h"

#include <algorithm>
#include <charconv>

#include "launcher/library/transfer_rate.h"

namespace oravel {

namespace {

using qrn::online::PlaytestStatus;

// detailLine returns this with the default muted tone whenever the context is offline, ahead of
// any notice, failure or download counts.
constexpr const char* offlineHint = "Connectez-vous à Internet pour installer ou jouer.";

bool verifying(const Snapshot& snapshot, std::uint64_t game) {
  return snapshot.action == Action::verifyAccount && game == 1;
}

// A process of another game does not count here. Game 0's page still reads "Installé" while game 1
// runs, though gameProcess keeps its Jouer button disabled.
bool running(std::uint64_t game, const PageContext& context) {
  return context.gameProcess && context.runningGame == game;
}

// Whether the account stands between the player and the game, and how.
struct AccountGate {
  // Set when the button must offer to sign in instead of playing.
  bool signIn = false;
  // Set when the playtest agreement must be accepted. primaryButton tests it before signIn, so it
  // wins when both are set.
  bool agreement = false;
};

// Game 1 needs only a connected account, so its agreement flag is never set. Other games also need
// the playtest status past sign-in. Both flags can be set at once, for example when disconnected
// with agreementRequired.
AccountGate accountGate(const Snapshot& snapshot, std::uint64_t game, const PageContext& context) {
  if (game == 1 || verifying(snapshot, game)) return {!context.connected, false};
  return {!context.connected || context.playtest == PlaytestStatus::signInRequired,
          context.playtest == PlaytestStatus::agreementRequired};
}

}  // namespace

// Each later test overwrites the text, so the last match wins: offline, then launcher update, then
// a running game, down to the install state. For example, an installed game that runs while
// offline reads "Installé · hors connexion".
std::string statusLine(const Snapshot& snapshot, std::uint64_t game, const PageContext& context) {
  const GameInfo& info = snapshot.games[game];
  const bool installed = snapshot.installed(game);
  std::string text = installed ? "Installé" : !info.available.empty() ? "Prêt à installer" : "Version indisponible";
  if (snapshot.updateAvailable(game)) text = "Mise à jour disponible";
  if (info.pending) text = info.paused ? "Téléchargement en pause" : "Téléchargement à reprendre";
  if (snapshot.installing(game))
    text = snapshot.action == Action::repair ? "Réparation en cours" : "Téléchargement en cours";
  if (verifying(snapshot, game)) text = "Vérification du compte";
  // The unpublished and searching wording replaces only the state of a game that is not installed;
  // an installed game keeps "Installé" during a check.
  if (!installed) {
    if (info.unpublished) text = "Aucune version publiée pour cette plateforme";
    if (snapshot.action == Action::check) text = "Recherche d’une version…";
  }
  if (running(game, context)) text = "Jeu en cours";
  if (snapshot.launcherUpdating) text = "Mise à jour d’Oravel Games";
  if (context.offline) text = installed ? "Installé · hors connexion" : "Hors connexion";
  return text;
}

DetailLine detailLine(const Snapshot& snapshot, std::uint64_t game, const PageContext& context) {
  const GameInfo& info = snapshot.games[game];
  if (snapshot.installing(game) || info.pending || snapshot.launcherUpdating) {
    // The launcher's own update takes precedence over this game's progress.
    const qrn::updates::Progress& progress = snapshot.launcherUpdating ? snapshot.launcherProgress : info.progress;
    if (context.offline) return {offlineHint};
    // A total of 0 gives no bar and falls through to the plain lines below, so a pending download
    // at 0/0 shows an empty line.
    if (progress.total > 0) {
      // A count past its total fills the bar exactly: 3 GiB done of 2 GiB gives 1.0.
      const double fraction = std::min(static_cast<double>(progress.done) / static_cast<double>(progress.total), 1.0);
      const bool downloading = snapshot.installing(game) && !snapshot.launcherUpdating;
      // A download that failed keeps its bar, with the reason instead of the counts.
      if (!downloading && !snapshot.launcherUpdating && !info.failure.empty())
        return {info.failure, Tone::error, true, fraction};
      std::string text = mebibyteProgress(progress.done, progress.total);
      const std::string rate = downloading ? rateText(info.bytesPerSecond, info.secondsLeft) : "";
      if (!rate.empty()) text += " · " + rate;
      return {text, Tone::muted, true, fraction};
    }
  }
  // The remaining lines go in this order: offline hint, the window's notice, the failure, then the
  // snapshot error. The first non-empty one wins.
  if (context.offline) return {offlineHint};
  if (!context.notice.empty()) return {context.notice, Tone::error};
  if (!info.failure.empty()) return {info.failure, Tone::error};
  if (!info.error.empty()) return {info.error, Tone::error};
  // The version and size show for game 1, while a game process runs, when an install is needed, or
  // when play is allowed. Otherwise the playtest message explains what blocks play.
  if (game == 1 || context.gameProcess || snapshot.needsInstall(game) || context.playtest == PlaytestStatus::allowed) {
    // Shows the first 12 characters of the commit, for example "Version 0123456789ab".
    std::string text = snapshot.installed(game) ? "Version " + info.commit.substr(0, 12) : "";
    // A pending download shows counts instead, so the size is added only to a fresh install or
    // update whose size is known.
    if (snapshot.needsInstall(game) && !info.pending && info.downloadSize) {
      text += (text.empty() ? "" : " · ") + std::string("Téléchargement : ") + byteSizeText(*info.downloadSize);
    }
    return {text};
  }
  return {qrn::online::playtestMessage(context.playtest)};
}

PrimaryButton primaryButton(const Snapshot& snapshot, std::uint64_t game, const PageContext& context) {
  const GameInfo& info = snapshot.games[game];
  const bool online = !context.offline;
  // Install, sign-in and agreement need the library idle, the window online and no game process.
  // Pausing needs only the online state.
  const bool free = online && !context.gameProcess && snapshot.idle();
  if (snapshot.installing(game)) return {"Mettre en pause", online, PrimaryAction::pause};
  if (snapshot.needsInstall(game)) {
    const char* label = info.pending ? "Reprendre" : snapshot.installed(game) ? "Mettre à jour" : "Installer";
    return {label, free && !info.available.empty(), PrimaryAction::install};
  }
  const AccountGate gate = accountGate(snapshot, game, context);
  if (gate.agreement) return {"Consulter l’accord", free, PrimaryAction::agreement};
  if (gate.signIn) return {"Se connecter", free, PrimaryAction::signIn};
  // A check for updates never keeps an installed game from starting: "Jouer" stops it.
  const bool playable = online && !context.gameProcess && (snapshot.idle() || snapshot.action == Action::check);
  // Game 1 can be played whatever the playtest status says; other games need it to be allowed.
  return {"Jouer", playable && (game == 1 || context.playtest == PlaytestStatus::allowed), PrimaryAction::play};
}

std::chrono::steady_clock::time_point nextAutomaticCheck(const Snapshot& snapshot,
                                                         std::chrono::steady_clock::time_point due,
                                                         std::chrono::steady_clock::time_point now,
                                                         std::chrono::steady_clock::duration interval) {
  // Called every frame. While a check runs this moves the due time forward on each call, so it
  // ends one interval after the check's last frame.
  return snapshot.action == Action::check ? now + interval : due;
}

std::string gameSubtitle(const Snapshot& snapshot, std::uint64_t game) {
  if (snapshot.installing(game)) return "Téléchargement…";
  // A pending download that is not paused falls back to the game's genre line.
  if (snapshot.games[game].pending && snapshot.games[game].paused) return "En pause";
  return game == 0 ? "Fantasy tactique" : "Simulation";
}

std::string mebibyteProgress(std::uint64_t done, std::uint64_t total) {
  // to_chars always writes a dot, whatever the process locale says.
  const auto fixed = [](std::uint64_t bytes) {
    // 48 characters hold any uint64 byte count as mebibytes with one decimal, which is at most 14
    // digits before the dot.
    char text[48];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / (1024.0 * 1024.0),
                                   std::chars_format::fixed, 1);
    return std::string(text, end.ptr);
  };
  // For example, 1.5 MiB of 10 MiB gives "1.5 / 10.0 Mio".
  return fixed(done) + " / " + fixed(total) + " Mio";
}

std::string exitNotice(std::uint64_t game, int exitCode) {
  constexpr const char* unexpected = "Le jeu s’est fermé de façon inattendue.";
  if (exitCode == 0) return "";
  // Any nonzero code of another game reads as unexpected.
  if (game != 0) return unexpected;
  switch (exitCode) {
    case 2:
      return "Impossible de démarrer Quarrion. Essayez de réparer l’installation.";
    case 4:
    case 5:
    case 6:
    case 7:
      // Codes 4 to 7 map in order onto the playtest statuses of value 0 to 3. The tests show that
      // 4 gives the sign-in message and 6 the agreement message.
      return qrn::online::playtestMessage(static_cast<PlaytestStatus>(exitCode - 4));
    default:
      return unexpected;
  }
}

float layoutScale(float width, float height) {
  // The tighter side sets the scale. 1600x760 gives min(1.25, 1.0) = 1.0, and the 920x620 minimum
  // window gives 0.72, which is raised to 0.78.
  return std::clamp(std::min(width / 1280.0f, height / 760.0f), 0.78f, 1.6f);
}

}  // namespace oravel
