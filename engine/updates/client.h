#pragma once
// The update engine's handle on one game and on the launcher. Every answer comes from files under
// the state root, so several clients and processes can look at the same tree.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace qrn::updates {

enum class Game { quarrion = 0, veyport = 1 };
enum class Component { game = 0, launcher = 1 };

struct Progress {
  std::string text;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
using ProgressCallback = std::function<void(const Progress)>;

// A transport failure that carries the HTTP status of the response.
class HttpError : public std::runtime_error {
 public:
  HttpError(const std::string& message, std::int32_t status) : std::runtime_error(message), status(status) {}
  std::int32_t status;
};

// "linux-x64" on this platform.
extern const char* const platform;

class Client {
 public:
  Client(std::filesystem::path statePath, std::string url, bool allowLocalHttp, Game game,
         std::string launcherUrl);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // State (state_files.cpp)
  std::filesystem::path installationRoot() const;
  nlohmann::json installedComponent(Component component) const;
  nlohmann::json installed() const { return installedComponent(Component::game); }
  nlohmann::json installedLauncher() const { return installedComponent(Component::launcher); }
  std::filesystem::path gameRoot() const;
  std::filesystem::path launcherRoot() const;
  nlohmann::json pending() const;
  void pauseDownload(bool paused);

  // Check and installation (install.cpp)
  nlohmann::json checkComponent(Component component, const std::atomic<bool>& cancel);
  nlohmann::json check(const std::atomic<bool>& cancel) { return checkComponent(Component::game, cancel); }
  nlohmann::json checkLauncher(const std::atomic<bool>& cancel) {
    return checkComponent(Component::launcher, cancel);
  }
  void installComponent(const nlohmann::json& manifest, const ProgressCallback& progress,
                        const std::atomic<bool>& cancel, Component component);
  void install(const nlohmann::json& manifest, const ProgressCallback& progress, const std::atomic<bool>& cancel) {
    installComponent(manifest, progress, cancel, Component::game);
  }
  void installLauncher(const nlohmann::json& manifest, const ProgressCallback& progress,
                       const std::atomic<bool>& cancel) {
    installComponent(manifest, progress, cancel, Component::launcher);
  }

  // Moving and uninstalling (move.cpp)
  void moveGame(const std::filesystem::path& target, const ProgressCallback& progress,
                const std::filesystem::path& otherRoot);
  void uninstallGame();
  // Finishes a move that was cut short: the old place is cleaned when the switch was made, the
  // partial copy removed when it was not. Whatever cannot be removed now stays recorded for the
  // next call. Never throws.
  void finishMove() noexcept;

  // Telemetry transport (telemetry_post.cpp)
  // A raised `cancel` ends a request in progress at once (see postTelemetry).
  nlohmann::json post(const std::string& route, const nlohmann::json& document,
                      const std::atomic<bool>* cancel = nullptr) const;
  nlohmann::json postCrash(const nlohmann::json& metadata, const std::string& payload,
                           const std::atomic<bool>* cancel = nullptr) const;

  const std::filesystem::path root;
  const std::string url;
  const std::string launcherUrl;
  const Game game;
};

// Public file primitives (files.cpp)
std::string sha256(const std::filesystem::path& path);
std::string sha256Text(std::string_view bytes);
void atomicJson(const std::filesystem::path& path, const nlohmann::json& document);

// Release manifest gate (manifest.cpp)
void validateManifest(const nlohmann::json& manifest, Component expected, Game game);

}  // namespace qrn::updates
