// A small stand-in for one of the studio's games (built as "quarrion" and as "veyport"). It keeps
// the games' side of the launcher contract and lets tests choose how a run ends through
// QUARRION_SAMPLE_BEHAVIOUR (see README.md).
#include <chrono>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "samples/game_contract.h"
#include "samples/sample_system.h"

#ifndef SAMPLE_GAME_NAME
#error "SAMPLE_GAME_NAME names the game"
#endif

namespace {

using oravel::samples::Phase;
namespace fs = std::filesystem;

const std::string game = SAMPLE_GAME_NAME;

std::vector<std::string> behaviourSteps() {
  const char* text = std::getenv("QUARRION_SAMPLE_BEHAVIOUR");
  std::string behaviour = text != nullptr && *text != '\0' ? text : "exit0";
  if (behaviour == "dump-then-exit") behaviour = "dump,exit:3";
  if (behaviour == "dump-then-crash") behaviour = "dump,crash";
  std::vector<std::string> steps;
  std::stringstream stream(behaviour);
  for (std::string step; std::getline(stream, step, ',');) steps.push_back(step);
  return steps;
}

Phase behaviourPhase() {
  const char* text = std::getenv("QUARRION_SAMPLE_PHASE");
  const std::string phase = text != nullptr ? text : "playing";
  if (phase == "startup") return Phase::startup;
  if (phase == "loading") return Phase::loading;
  return Phase::playing;
}

// Kept out of line so that a debugger opening the dump finds it by name in the backtrace.
[[noreturn]] __attribute__((noinline)) void crashOnPurpose() {
  std::cout << game << ": accès mémoire invalide" << std::endl;
  // A real fault, not a raised signal: a volatile write through a null pointer the compiler can
  // neither see nor drop.
  volatile int* volatile target = nullptr;
  *target = 0x51;
  std::abort();  // not reached
}

// `text` in a buffer of this function's frame, then the fault of crashOnPurpose: the text is on
// the stack the dump captures.
[[noreturn]] __attribute__((noinline)) void crashWithStackText(const std::string& text) {
  char buffer[512] = {};
  std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
  __asm__ volatile("" : : "r"(buffer) : "memory");  // the buffer is written, whatever the optimiser sees
  crashOnPurpose();
}

__attribute__((noinline)) void crashInSecondThread() {
  std::thread worker([] { crashOnPurpose(); });
  worker.join();
}

// A debugger's breakpoint instruction with no debugger to take it: SIGTRAP.
__attribute__((noinline)) void breakpointOnPurpose() {
  std::cout << game << ": instruction de point d’arrêt" << std::endl;
  __asm__ volatile("int3");
}

// A fault the game's own handler recovers from: the game goes on as if nothing happened.
void handledFault() {
  oravel::samples::recoverFromOwnFault();
  std::cout << game << ": faute mémoire récupérée par le jeu" << std::endl;
}

// A "dump.bin" the game writes itself into its crash folder: never a dump of the monitor.
void fakeDump() {
  const char* folder = std::getenv("QUARRION_CRASH_DIR");
  if (folder == nullptr) return;
  std::ofstream(fs::path(folder) / "dump.bin", std::ios::binary) << std::string(4096, 'M');
}

// A pipe in place of the phase file, which the monitor must not wait on.
void phasePipe() {
  const char* folder = std::getenv("QUARRION_CRASH_DIR");
  if (folder == nullptr) return;
  oravel::samples::placePipe(fs::path(folder) / "phase");
}

// Performance reports a reader must survive: one past the 65536-byte limit, one cut in the middle.
void oddReport(const fs::path& path, bool large) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (large)
    out << R"({"schema": 1, "samples": [], "padding": ")" << std::string(70000, 'x') << "\"}\n";
  else
    out << R"({"schema": 1, "samples": [{"scene": "port", "fra)";
}

// Runs the steps; returns the exit code when a step ends the run.
std::optional<int> runBehaviour(const std::vector<std::string>& steps, const fs::path& performanceReport) {
  for (const std::string& step : steps) {
    if (step == "exit0") return 0;
    if (step == "exit77") return 77;
    if (step.rfind("exit:", 0) == 0) return std::stoi(step.substr(5)) & 0xff;
    if (step == "crash") crashOnPurpose();
    if (step == "abort") std::abort();
    if (step == "thread-crash") crashInSecondThread();
    if (step.rfind("crash-with:", 0) == 0) crashWithStackText(step.substr(11));
    if (step == "breakpoint") {
      breakpointOnPurpose();
    } else if (step == "handled-fault") {
      handledFault();
    } else if (step == "wrong-marker" || step == "wide-marker") {
      // 38 bytes that are not the marker, or the marker as 16-bit characters: no dump is taken.
      std::string bytes = "Quarrion: unhandled application fault";
      bytes.push_back('\0');
      if (step == "wide-marker") {
        bytes.clear();
        for (const char c : std::string_view(oravel::samples::dumpMarker, sizeof oravel::samples::dumpMarker))
          bytes += std::string{c, '\0'};
      }
      oravel::samples::sendToMonitor(bytes);
    } else if (step == "fake-dump") {
      fakeDump();
    } else if (step == "phase-pipe") {
      phasePipe();
    } else if (step == "large-report" || step == "partial-report") {
      oddReport(performanceReport, step == "large-report");
    } else if (step == "dump") {
      std::cout << game << ": erreur non gérée, demande d’un instantané" << std::endl;
      if (!oravel::samples::requestDump()) std::cout << game << ": pas de moniteur à l’écoute" << std::endl;
    } else if (step == "sleep" || step.rfind("sleep:", 0) == 0) {
      const long ms = step == "sleep" ? 600000 : std::stol(step.substr(6));
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
      std::cerr << game << ": comportement inconnu : " << step << std::endl;
      return 2;
    }
  }
  return std::nullopt;
}

nlohmann::json readJson(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("fichier introuvable : " + file.string());
  return nlohmann::json::parse(in);
}

// The game's content: quarrion reads its three data files, veyport has its content built in.
std::vector<std::string> loadScenes(const fs::path& root) {
  if (game != "quarrion") return {"canal", "phare"};
  const nlohmann::json combat = readJson(root / "data/combat.json");
  const nlohmann::json gameplay = readJson(root / "data/gameplay.json");
  const nlohmann::json scenes = readJson(root / "data/scenes.json");
  std::cout << game << ": " << combat.at("abilities").size() << " compétences, "
            << gameplay.at("difficulty").get<std::string>() << ", " << scenes.at("scenes").size() << " scènes"
            << std::endl;
  std::vector<std::string> names;
  for (const auto& scene : scenes.at("scenes")) names.push_back(scene.at("id").get<std::string>());
  return names;
}

// Rendering statistics of a short, deterministic play session.
nlohmann::json performanceReport(const std::vector<std::string>& scenes, bool editor) {
  nlohmann::json samples = nlohmann::json::array();
  for (std::size_t i = 0; i < scenes.size(); ++i) {
    samples.push_back({{"scene", scenes[i]},
                       {"frames", 600},
                       {"averageFrameMs", 14.2 + 1.3 * static_cast<double>(i)},
                       {"worstFrameMs", 24.0 + 2.5 * static_cast<double>(i)}});
  }
  return {{"schema", 1}, {"game", game}, {"editor", editor}, {"samples", samples}};
}

void saveProgress(const fs::path& save, const std::vector<std::string>& scenes) {
  nlohmann::json progress = nlohmann::json::object();
  try {
    if (fs::exists(save)) progress = readJson(save);
  } catch (const std::exception&) {
    std::cerr << game << ": progression illisible, nouvelle partie" << std::endl;
  }
  if (!progress.is_object()) progress = nlohmann::json::object();
  progress["sessions"] = progress.value("sessions", 0) + 1;
  progress["lastScene"] = scenes.empty() ? "" : scenes.back();
  if (!oravel::samples::writeJsonAtomically(save, progress))
    std::cerr << game << ": progression non enregistrée : " << save.string() << std::endl;
}


}  // namespace

int main(int argc, char** argv) {
  try {
    const oravel::samples::GameArguments arguments =
        oravel::samples::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& ignored : arguments.ignored) std::cerr << game << ": argument ignoré : " << ignored << '\n';
    const std::vector<std::string> steps = behaviourSteps();
    const Phase stepsPhase = behaviourPhase();
    const char* monitored = std::getenv("QUARRION_LAUNCHER_MONITOR");
    std::cout << game << ": démarrage" << (monitored != nullptr && std::string(monitored) == "1" ? " sous le moniteur" : "")
              << std::endl;

    // An exit code other than 0 ends the run where the steps ran; 0 is a normal end, saved.
    oravel::samples::writePhase(Phase::startup);
    std::optional<int> end;
    if (stepsPhase == Phase::startup) end = runBehaviour(steps, arguments.performanceReport);
    if (end && *end != 0) return *end;

    std::vector<std::string> scenes;
    if (!end) {
      oravel::samples::writePhase(Phase::loading);
      scenes = loadScenes(arguments.root.empty() ? oravel::samples::executableFolder() : arguments.root);
      if (stepsPhase == Phase::loading) end = runBehaviour(steps, arguments.performanceReport);
      if (end && *end != 0) return *end;
    }
    if (!end) {
      oravel::samples::writePhase(Phase::playing);
      if (arguments.editor) std::cout << game << ": atelier ouvert" << std::endl;
      if (!arguments.performanceReport.empty() &&
          !oravel::samples::writeJsonAtomically(arguments.performanceReport, performanceReport(scenes, arguments.editor)))
        std::cerr << game << ": rapport de performances non écrit" << std::endl;
      if (stepsPhase == Phase::playing) end = runBehaviour(steps, arguments.performanceReport);
      if (end && *end != 0) return *end;
    }

    if (!arguments.save.empty()) saveProgress(arguments.save, scenes);
    std::cout << game << ": fin de partie" << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << game << ": " << error.what() << std::endl;
    return 1;
  }
}
