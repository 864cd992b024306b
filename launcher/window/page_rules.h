#pragma once
// What the game page says and offers for one game, derived from one snapshot and the window's
// own state. Pure functions: the page draws whatever these return, every frame.
#include <chrono>
#include <cstdint>
#include <string>

#include "launcher/library/library.h"
#include "launcher/online/playtest.h"

namespace oravel {

// The window's side of the facts: connection, account and the game process it started.
struct PageContext {
  bool offline = false;
  bool connected = false;  // an account is signed in
  qrn::online::PlaytestStatus playtest = qrn::online::PlaytestStatus::signInRequired;
  bool gameProcess = false;      // a game (or monitor) process started by the window runs
  std::uint64_t runningGame = 0;  // the game that process belongs to
  std::string notice;            // the selected game's message line
};

enum class Tone { muted, error };

struct DetailLine {
  std::string text;
  Tone tone = Tone::muted;
  bool progressBar = false;
  double fraction = 0.0;  // share of the bar filled, 0-1
};

enum class PrimaryAction { pause, install, agreement, signIn, play };

struct PrimaryButton {
  std::string label;
  bool enabled = false;
  PrimaryAction action = PrimaryAction::play;
};

std::string statusLine(const Snapshot& snapshot, std::uint64_t game, const PageContext& context);
DetailLine detailLine(const Snapshot& snapshot, std::uint64_t game, const PageContext& context);
PrimaryButton primaryButton(const Snapshot& snapshot, std::uint64_t game, const PageContext& context);

// When the next automatic check for updates is due, given the time it was due so far: while a
// check runs, one interval after now. The interval counts from the end of the last check, so one
// held to its deadline by a slow server is not followed by another at once.
std::chrono::steady_clock::time_point nextAutomaticCheck(const Snapshot& snapshot,
                                                         std::chrono::steady_clock::time_point due,
                                                         std::chrono::steady_clock::time_point now,
                                                         std::chrono::steady_clock::duration interval);

// The line under a game's name in the sidebar.
std::string gameSubtitle(const Snapshot& snapshot, std::uint64_t game);

// "512.0 / 2048.0 Mio".
std::string mebibyteProgress(std::uint64_t done, std::uint64_t total);

// The notice left by a finished game process; empty for a clean exit. Only the flagship game's
// monitor gives exit codes a meaning of their own.
std::string exitNotice(std::uint64_t game, int exitCode);

// Multiplier of every design length for a display of width x height: min(W/1280, H/760) kept
// within [0.78, 1.6].
float layoutScale(float width, float height);

}  // namespace oravel
