#pragma once
// For the panel's tests: a small account service on loopback whose answers the test sets, which
// records what it was sent, and a stored session that makes the panel's client sign in to it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "launcher/online/credentials.h"
#include "launcher/social/social_panel.h"

namespace qrn::social::testing {

struct Answer {
  int status = 200;
  std::string body;
};

class PanelTestService {
 public:
  PanelTestService() {
    server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard lock(mutex_);
      nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
      seen_.push_back({{"method", request.method}, {"path", request.path}, {"body", body}});
    });
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      const Answer answer = answerFor(request.method + " " + request.path);
      response.status = answer.status;
      response.set_content(answer.body, "application/json");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answer("GET /quarrion-api/v1/me", {200, me("a1a1a1a1a1a1a1a1a1a1a1a1", "alice").dump()});
    answer("GET /quarrion-api/v1/social", {200, social({}).dump()});
  }
  ~PanelTestService() {
    server_.stop();
    thread_.join();
  }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/quarrion-api/v1"; }

  // The answer of "METHOD /path" from now on (every route answers {} unless told).
  void answer(const std::string& route, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[route] = std::move(answer);
  }
  // Answers given once each, before the lasting one.
  void answerOnce(const std::string& route, Answer answer) {
    std::lock_guard lock(mutex_);
    once_[route].push_back(std::move(answer));
  }
  // The route holds its answers until released.
  void hold(const std::string& route) {
    std::lock_guard lock(mutex_);
    held_[route] = true;
  }
  void release(const std::string& route) {
    {
      std::lock_guard lock(mutex_);
      held_[route] = false;
    }
    released_.notify_all();
  }

  // The requests received: {"method", "path", "body"}.
  std::vector<nlohmann::json> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<nlohmann::json> seen(const std::string& method, const std::string& path) const {
    std::vector<nlohmann::json> matching;
    for (const nlohmann::json& request : seen())
      if (request["method"] == method && request["path"] == "/quarrion-api/v1" + path) matching.push_back(request);
    return matching;
  }

  static nlohmann::json me(const std::string& id, const std::string& username) {
    return {{"user", {{"id", id}, {"username", username}, {"avatar", ""}}},
            {"playtest", {{"status", "allowed"}, {"revision", std::string(64, 'e')}}}};
  }
  static nlohmann::json friendEntry(const std::string& id, const std::string& username, int unread = 0,
                                    bool online = true) {
    return {{"id", id}, {"username", username}, {"online", online}, {"inGame", false}, {"status", "online"},
            {"unread", unread}};
  }
  static nlohmann::json social(std::vector<nlohmann::json> friends, std::vector<nlohmann::json> incoming = {},
                               const std::string& status = "online") {
    int unread = 0;
    for (const nlohmann::json& entry : friends) unread += entry.value("unread", 0);
    return {{"friends", friends}, {"incoming", incoming}, {"outgoing", nlohmann::json::array()},
            {"unread", unread},   {"status", status}};
  }

  // A stored session for the folder's client: its token makes the client ask "/me" at once.
  static void storeSession(const std::filesystem::path& stateDirectory) {
    std::filesystem::create_directories(stateDirectory / "online");
    const auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                             .count();
    online::writeCredentials(stateDirectory / "online" / "session.json",
                             {{"token", std::string(32, 't')},
                              {"refreshToken", std::string(32, 'r')},
                              {"deviceSession", "session-1"},
                              {"expiresAt", expires}});
  }

 private:
  Answer answerFor(const std::string& route) {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_[route]; });
    auto& queued = once_[route];
    if (!queued.empty()) {
      Answer first = std::move(queued.front());
      queued.pop_front();
      return first;
    }
    const auto found = answers_.find(route);
    return found != answers_.end() ? found->second : Answer{200, "{}"};
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::deque<Answer>> once_;
  std::map<std::string, bool> held_;
  std::vector<nlohmann::json> seen_;
};

// Ticks the panel every 20 ms until done() holds or the time is up; false on time out.
inline bool tickUntil(SocialPanel& panel, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20), bool inGame = false) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    panel.tick(inGame);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Dear ImGui frames without a window or renderer (draw lists are built, never rasterised), and
// clicks on the panel's controls where its report placed them.
class HeadlessFrames {
 public:
  explicit HeadlessFrames(ImVec2 display = ImVec2(1280, 760), float scale = 1.0f) : display_(display), scale_(scale) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  ~HeadlessFrames() { ImGui::DestroyContext(); }
  HeadlessFrames(const HeadlessFrames&) = delete;
  HeadlessFrames& operator=(const HeadlessFrames&) = delete;

  // One frame; `mouse` places the pointer, `button` 0 or 1 holds the left or right button.
  void frame(SocialPanel& panel, bool& open, ImVec2 mouse = ImVec2(-1, -1), int button = -1) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display_;
    io.DeltaTime = 1.0f / 60;
    io.MousePos = mouse;
    io.MouseDown[0] = button == 0;
    io.MouseDown[1] = button == 1;
    ImGui::NewFrame();
    panel.draw(scale_, open, 68.0f * scale_);
    ImGui::Render();
  }
  void frames(SocialPanel& panel, bool& open, int count) {
    for (int index = 0; index < count; ++index) frame(panel, open);
  }
  // Presses and releases a control of the last frame; false when it is not shown or disabled.
  bool click(SocialPanel& panel, bool& open, const std::string& target, int button = 0) {
    const nlohmann::json targets = panel.report()["targets"];
    if (!targets.contains(target) || targets[target]["enabled"] != true || targets[target]["visible"] != true)
      return false;
    const ImVec2 point(targets[target]["x"].get<float>(), targets[target]["y"].get<float>());
    frame(panel, open, point);
    frame(panel, open, point, button);
    frame(panel, open, point);
    frame(panel, open);
    return true;
  }
  // Ticks and draws until done() holds for the panel's report (at most 20 s).
  bool settle(SocialPanel& panel, bool& open, const std::function<bool(const nlohmann::json&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      panel.tick(false);
      frame(panel, open);
      if (done(panel.report())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "last report: " << panel.report().dump();
    return false;
  }

 private:
  ImVec2 display_;
  float scale_;
};

}  // namespace qrn::social::testing
