/*
 * Tests the page rules mostly through one table. Each row builds a two-game Snapshot with with()
 * and small GameInfo helpers, picks a game index and a PageContext, and states the status text,
 * the detail text and tone, and the button label and enabled state it expects. Separate tests
 * cover the schedule of automatic checks, the fill of the progress bar, the sidebar subtitle, exit
 * notices, the layout scale and the mebibyte text. Index 0 is the first entry of the games list
 * and 1 the second.
 */
#include "launcher/window/page_rules.h"

#include <gtest/gtest.h>

namespace oravel {
namespace {

using qrn::online::PlaytestStatus;

// A small builder so each row of a table states only what makes it different.
struct Case {
  // Passed to SCOPED_TRACE, so a failing expectation names its row.
  const char* name;
  Snapshot snapshot;
  // Index into snapshot.games; the first game unless a row says otherwise.
  std::uint64_t game = 0;
  PageContext context;
  // The expected statusLine text. The next two fields hold detailLine's text and tone.
  const char* status;
  const char* detail;
  Tone tone;
  // The expected label and enabled state of primaryButton.
  const char* button;
  bool enabled;
};

// Builds an installed game at revision, with available as the newest published revision. Equal
// values make it current; different values offer an update. The 40-character commit makes the
// version line show "0123456789ab".
GameInfo installedAt(const char* revision, const char* available = "") {
  GameInfo info;
  info.revision = revision;
  info.available = available;
  info.commit = "0123456789abcdef0123456789abcdef01234567";
  return info;
}

// Always builds two games, so indices 0 and 1 are both valid. actionGame names the game the action
// concerns and is 0 unless given.
Snapshot with(GameInfo quarrion, GameInfo veyport = {}, Action action = Action::none, std::uint64_t actionGame = 0) {
  Snapshot snapshot;
  snapshot.games = {quarrion, veyport};
  snapshot.action = action;
  snapshot.actionGame = actionGame;
  return snapshot;
}

// A signed-in account cleared to play. Under this context only the snapshot decides the outcome.
PageContext allowed() {
  PageContext context;
  context.connected = true;
  context.playtest = PlaytestStatus::allowed;
  return context;
}

// Like allowed() but offline, so the offline lines and disabled buttons are checked with
// everything else permitted.
PageContext offline() {
  PageContext context = allowed();
  context.offline = true;
  return context;
}

// A download left pending at done of total bytes. Revision r2 is published so that the install
// button can be enabled.
GameInfo pendingDownload(bool paused, std::uint64_t done, std::uint64_t total) {
  GameInfo info;
  info.available = "r2";
  info.pending = true;
  info.paused = paused;
  info.progress.done = done;
  info.progress.total = total;
  return info;
}

GameInfo published(const char* available) {
  GameInfo info;
  info.available = available;
  return info;
}

// A game with no version for this platform. Its status reads "Aucune version publiée pour cette
// plateforme".
GameInfo unpublished() {
  GameInfo info;
  info.unpublished = true;
  return info;
}

TEST(GamePage, StatusDetailAndButtonFollowTheSnapshot) {
  constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
  // A default context: not connected, with the sign-in-required playtest status.
  PageContext signedOut;
  PageContext agreement = allowed();
  agreement.playtest = PlaytestStatus::agreementRequired;
  PageContext invitation = allowed();
  invitation.playtest = PlaytestStatus::invitationRequired;
  PageContext playing = allowed();
  playing.gameProcess = true;
  PageContext otherPlaying = playing;
  // A game process runs, but it belongs to game 1. Game 0 keeps "Installé" while its Jouer button
  // is disabled.
  otherPlaying.runningGame = 1;
  PageContext noticed = allowed();
  noticed.notice = "Impossible d’ouvrir le navigateur.";
  Snapshot launcher = with(installedAt("r1", "r1"));
  launcher.launcherUpdating = true;
  // The launcher has done one of four MiB, so game 0's detail reads "1.0 / 4.0 Mio" from the
  // launcher's progress rather than the game's.
  launcher.launcherProgress = {"", 1024 * 1024, 4 * 1024 * 1024};
  Snapshot failed = with(installedAt("r1", "r1"));
  // With nothing pending, this error appears in the error tone. It ranks below a notice.
  failed.games[0].error = "Le service ne répond pas.";
  // An install that failed on an object: the check that follows cleared its error, not its failure.
  GameInfo refused = pendingDownload(false, 0, 1153434);
  // Pending with a known total, so detailLine keeps the bar and shows this reason in place of the
  // counts.
  refused.failure = "Téléchargement refusé (HTTP 503).";
  GameInfo updateRefused = installedAt("r1", "r2");
  updateRefused.failure = "Espace disque insuffisant.";
  GameInfo sized = published("r1");
  // 1153434 bytes is about 1.1 MiB, shown as "Téléchargement : 1.1 Mio".
  sized.downloadSize = 1153434;
  GameInfo updateSized = installedAt("r1", "r2");
  // Shown as "300 Kio" after the version, because the game is installed.
  updateSized.downloadSize = 300 * 1024;
  GameInfo fast = pendingDownload(false, 1024 * 1024, 4 * 1024 * 1024);
  // 512 KiB per second and 6 seconds left add "512 Kio/s · 6 s restantes" after the counts.
  fast.bytesPerSecond = 512 * 1024;
  fast.secondsLeft = 6;
  GameInfo startingUp = fast;
  // No measured rate yet, so the detail keeps only the counts.
  startingUp.bytesPerSecond = 0;
  startingUp.secondsLeft.reset();

  // Some rows to note. "other game busy" is disabled because the snapshot is not idle while game 1
  // installs. "checking, update available" disables the update because install needs an idle
  // snapshot, where Jouer would not. "second game signed out" still shows the version because game
  // 1 skips the playtest message. "failure while offline" puts the muted offline hint ahead of the
  // failure.
  const Case cases[] = {
      {"nothing known yet", with({}), 0, allowed(), "Version indisponible", "", Tone::muted, "Installer", false},
      {"ready to install", with(published("r1")), 0, allowed(), "Prêt à installer", "", Tone::muted, "Installer", true},
      {"installed and current", with(installedAt("r1", "r1")), 0, allowed(), "Installé", "Version 0123456789ab",
       Tone::muted, "Jouer", true},
      {"update available", with(installedAt("r1", "r2")), 0, allowed(), "Mise à jour disponible",
       "Version 0123456789ab", Tone::muted, "Mettre à jour", true},
      {"paused download", with(pendingDownload(true, gib / 2, 2 * gib)), 0, allowed(), "Téléchargement en pause",
       "512.0 / 2048.0 Mio", Tone::muted, "Reprendre", true},
      {"download to resume", with(pendingDownload(false, 0, 0)), 0, allowed(), "Téléchargement à reprendre", "",
       Tone::muted, "Reprendre", true},
      {"installing", with(pendingDownload(false, 1024 * 1024, 4 * 1024 * 1024), {}, Action::install), 0, allowed(),
       "Téléchargement en cours", "1.0 / 4.0 Mio", Tone::muted, "Mettre en pause", true},
      {"repairing", with(installedAt("r1", "r1"), {}, Action::repair), 0, allowed(), "Réparation en cours",
       "Version 0123456789ab", Tone::muted, "Mettre en pause", true},
      {"other game busy", with(installedAt("r1", "r1"), {}, Action::install, 1), 0, allowed(), "Installé",
       "Version 0123456789ab", Tone::muted, "Jouer", false},
      {"checking, not installed", with({}, {}, Action::check), 0, allowed(), "Recherche d’une version…", "",
       Tone::muted, "Installer", false},
      // "Jouer" stops a check for updates rather than wait for it.
      {"checking, installed", with(installedAt("r1", "r1"), {}, Action::check), 0, allowed(), "Installé",
       "Version 0123456789ab", Tone::muted, "Jouer", true},
      {"checking, second game installed", with({}, installedAt("r1", "r1"), Action::check), 1, allowed(), "Installé",
       "Version 0123456789ab", Tone::muted, "Jouer", true},
      {"checking, game running", with(installedAt("r1", "r1"), {}, Action::check), 0, playing, "Jeu en cours",
       "Version 0123456789ab", Tone::muted, "Jouer", false},
      {"checking, signed out", with(installedAt("r1", "r1"), {}, Action::check), 0, signedOut, "Installé",
       "Connectez votre compte Oravel Games pour jouer.", Tone::muted, "Se connecter", false},
      {"checking, update available", with(installedAt("r1", "r2"), {}, Action::check), 0, allowed(),
       "Mise à jour disponible", "Version 0123456789ab", Tone::muted, "Mettre à jour", false},
      {"second game unpublished", with({}, unpublished()), 1, allowed(), "Aucune version publiée pour cette plateforme",
       "", Tone::muted, "Installer", false},
      {"account being verified", with({}, installedAt("r1", "r1"), Action::verifyAccount, 1), 1, allowed(),
       "Vérification du compte", "Version 0123456789ab", Tone::muted, "Jouer", false},
      {"game running", with(installedAt("r1", "r1")), 0, playing, "Jeu en cours", "Version 0123456789ab", Tone::muted,
       "Jouer", false},
      {"other game running", with(installedAt("r1", "r1")), 0, otherPlaying, "Installé", "Version 0123456789ab",
       Tone::muted, "Jouer", false},
      {"launcher updating", launcher, 0, allowed(), "Mise à jour d’Oravel Games", "1.0 / 4.0 Mio", Tone::muted,
       "Jouer", true},
      {"offline installed", with(installedAt("r1", "r1")), 0, offline(), "Installé · hors connexion",
       "Connectez-vous à Internet pour installer ou jouer.", Tone::muted, "Jouer", false},
      {"offline paused download", with(pendingDownload(true, 1, 2)), 0, offline(), "Hors connexion",
       "Connectez-vous à Internet pour installer ou jouer.", Tone::muted, "Reprendre", false},
      {"signed out", with(installedAt("r1", "r1")), 0, signedOut, "Installé",
       "Connectez votre compte Oravel Games pour jouer.", Tone::muted, "Se connecter", true},
      {"second game signed out", with({}, installedAt("r1", "r1")), 1, signedOut, "Installé", "Version 0123456789ab",
       Tone::muted, "Se connecter", true},
      {"agreement required", with(installedAt("r1", "r1")), 0, agreement, "Installé",
       "Acceptez l’accord d’utilisation en vigueur pour jouer.", Tone::muted, "Consulter l’accord", true},
      {"second game ignores the agreement", with({}, installedAt("r1", "r1")), 1, agreement, "Installé",
       "Version 0123456789ab", Tone::muted, "Jouer", true},
      {"not invited", with(installedAt("r1", "r1")), 0, invitation, "Installé",
       "Le jeu est réservé aux développeurs et testeurs invités.", Tone::muted, "Jouer", false},
      {"notice before error", with(installedAt("r1", "r1")), 0, noticed, "Installé",
       "Impossible d’ouvrir le navigateur.", Tone::error, "Jouer", true},
      {"game error", failed, 0, allowed(), "Installé", "Le service ne répond pas.", Tone::error, "Jouer", true},
      {"failed download keeps its reason", with(refused), 0, allowed(), "Téléchargement à reprendre",
       "Téléchargement refusé (HTTP 503).", Tone::error, "Reprendre", true},
      {"failed update keeps its reason", with(updateRefused), 0, allowed(), "Mise à jour disponible",
       "Espace disque insuffisant.", Tone::error, "Mettre à jour", true},
      {"failure while offline", with(refused), 0, offline(), "Hors connexion",
       "Connectez-vous à Internet pour installer ou jouer.", Tone::muted, "Reprendre", false},
      {"download size before installing", with(sized), 0, allowed(), "Prêt à installer", "Téléchargement : 1.1 Mio",
       Tone::muted, "Installer", true},
      {"download size of an update", with(updateSized), 0, allowed(), "Mise à jour disponible",
       "Version 0123456789ab · Téléchargement : 300 Kio", Tone::muted, "Mettre à jour", true},
      {"speed and time left while downloading", with(fast, {}, Action::install), 0, allowed(),
       "Téléchargement en cours", "1.0 / 4.0 Mio · 512 Kio/s · 6 s restantes", Tone::muted, "Mettre en pause", true},
      {"no speed before a second of it", with(startingUp, {}, Action::install), 0, allowed(),
       "Téléchargement en cours", "1.0 / 4.0 Mio", Tone::muted, "Mettre en pause", true},
  };
  // Each row checks all three outputs for the same inputs, so a change of priority in one function
  // shows on every row it touches.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(statusLine(row.snapshot, row.game, row.context), row.status);
    const DetailLine detail = detailLine(row.snapshot, row.game, row.context);
    EXPECT_EQ(detail.text, row.detail);
    EXPECT_EQ(detail.tone, row.tone);
    const PrimaryButton button = primaryButton(row.snapshot, row.game, row.context);
    EXPECT_EQ(button.label, row.button);
    EXPECT_EQ(button.enabled, row.enabled);
  }
}

// The next automatic check waits one interval after the last one ended, however long it ran.
TEST(GamePage, TheNextAutomaticCheckWaitsItsIntervalAfterTheLastOneEnded) {
  using namespace std::chrono_literals;
  // A zero time point is the origin; only differences matter.
  const std::chrono::steady_clock::time_point start{};
  const auto interval = std::chrono::steady_clock::duration(600s);
  auto due = start + interval;
  Snapshot checking = with(installedAt("r1", "r1"), {}, Action::check);
  // A slow server holds the check to its 60 s deadline.
  for (auto now = start; now <= start + 60s; now += 1s) due = nextAutomaticCheck(checking, due, now, interval);
  // Each second of the check pushed the due time again, so it lands at 60 s plus the interval, not
  // 600 s after the start.
  EXPECT_EQ(due, start + 60s + interval);
  const Snapshot idle = with(installedAt("r1", "r1"));
  // Once idle, the due time stays where the check left it.
  EXPECT_EQ(nextAutomaticCheck(idle, due, start + 61s, interval), start + 60s + interval);
  // An install is not a check, so it leaves the due time unchanged.
  EXPECT_EQ(nextAutomaticCheck(with(installedAt("r1", "r1"), {}, Action::install), due, start + 90s, interval), due);
}

TEST(GamePage, ProgressBarFillsTheShareDoneAndNeverOverflows) {
  constexpr std::uint64_t gib = 1024ull * 1024 * 1024;
  const struct {
    std::uint64_t done, total;
    bool bar;
    double fraction;
  } rows[] = {{gib / 2, 2 * gib, true, 0.25}, {0, 0, false, 0.0}, {3 * gib, 2 * gib, true, 1.0}, {0, 10, true, 0.0}};
  // The rows are: 0.5 of 2 GiB fills a quarter, 0/0 shows no bar, 3 of 2 GiB is clamped to a full
  // bar, and 0/10 shows an empty bar.
  for (const auto& row : rows) {
    // A paused download is pending, so the progress branch runs without any install action.
    const DetailLine detail = detailLine(with(pendingDownload(true, row.done, row.total)), 0, allowed());
    EXPECT_EQ(detail.progressBar, row.bar) << row.done << "/" << row.total;
    EXPECT_DOUBLE_EQ(detail.fraction, row.fraction) << row.done << "/" << row.total;
  }
}

TEST(GamePage, SidebarSubtitleShowsDownloadsAndPauses) {
  EXPECT_EQ(gameSubtitle(with({}), 0), "Fantasy tactique");
  EXPECT_EQ(gameSubtitle(with({}), 1), "Simulation");
  EXPECT_EQ(gameSubtitle(with({}, pendingDownload(true, 1, 2)), 1), "En pause");
  // Pending but not paused, so the genre line shows.
  EXPECT_EQ(gameSubtitle(with({}, pendingDownload(false, 1, 2)), 1), "Simulation");
  // An install of this game takes precedence over its pause.
  EXPECT_EQ(gameSubtitle(with({}, pendingDownload(true, 1, 2), Action::install, 1), 1), "Téléchargement…");
}

TEST(GamePage, ExitCodesOnlyMeanSomethingForTheFlagshipGame) {
  const struct {
    std::uint64_t game;
    int code;
    const char* notice;
  } rows[] = {
      {0, 0, ""},
      {1, 0, ""},
      {0, 2, "Impossible de démarrer Quarrion. Essayez de réparer l’installation."},
      {0, 4, "Connectez votre compte Oravel Games pour jouer."},
      {0, 5, "Le jeu est réservé aux développeurs et testeurs invités."},
      {0, 6, "Acceptez l’accord d’utilisation en vigueur pour jouer."},
      {0, 7, "La vérification du compte est indisponible. Réessayez en ligne."},
      {0, 1, "Le jeu s’est fermé de façon inattendue."},
      {0, -1, "Le jeu s’est fermé de façon inattendue."},
      {1, 2, "Le jeu s’est fermé de façon inattendue."},
      {1, 5, "Le jeu s’est fermé de façon inattendue."},
  };
  for (const auto& row : rows) EXPECT_EQ(exitNotice(row.game, row.code), row.notice) << row.game << " " << row.code;
}

TEST(GamePage, LayoutScaleIsClampedToTheDesignRange) {
  EXPECT_FLOAT_EQ(layoutScale(1280, 760), 1.0f);
  // 920/1280 = 0.72 is below the floor, so the result is 0.78.
  EXPECT_FLOAT_EQ(layoutScale(920, 620), 0.78f);
  // Twice the design size gives 2.0, capped at 1.6.
  EXPECT_FLOAT_EQ(layoutScale(2560, 1520), 1.6f);
  EXPECT_FLOAT_EQ(layoutScale(1600, 760), 1.0f);  // the tighter side wins
  // min(1.25, 1.5) = 1.25.
  EXPECT_FLOAT_EQ(layoutScale(1280 * 1.25f, 760 * 1.5f), 1.25f);
}

TEST(GamePage, ProgressIsWrittenInMebibytesWithADot) {
  // One byte is far below 0.05 MiB, so it rounds to 0.0.
  EXPECT_EQ(mebibyteProgress(0, 1), "0.0 / 0.0 Mio");
  EXPECT_EQ(mebibyteProgress(1024 * 1024 + 1024 * 1024 / 2, 10 * 1024 * 1024), "1.5 / 10.0 Mio");
}

}  // namespace
}  // namespace oravel
