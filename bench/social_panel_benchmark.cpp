// Processor time of one frame of the social panel with a large account: 200 friends and 50
// invitations received, signed in to a small scripted service on loopback, drawn by Dear ImGui
// without a renderer (the draw lists are built, not rasterised); and one frame of an open chat of
// 2000 messages (some with links, some on several lines, 50 with pictures). Target: at most 2 ms per frame.
#include <chrono>
#include <string>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stb_image_write.h>

#include "launcher/online/base64.h"
#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "launcher/social/social_panel.h"
#include "tests/support/temp_folder.h"

namespace {

using qrn::social::testing::PanelTestService;

nlohmann::json largeAccount() {
  std::vector<nlohmann::json> friends;
  for (int index = 0; index < 200; ++index) {
    nlohmann::json entry = PanelTestService::friendEntry("f" + std::to_string(index),
                                                         "Ami numéro " + std::to_string(index), index % 7,
                                                         index % 3 != 0);
    entry["inGame"] = index % 5 == 0;
    entry["status"] = index % 4 == 0 ? "away" : "online";
    friends.push_back(std::move(entry));
  }
  std::vector<nlohmann::json> incoming;
  for (int index = 0; index < 50; ++index)
    incoming.push_back({{"id", "u" + std::to_string(index)}, {"username", "Joueuse " + std::to_string(index)}});
  return PanelTestService::social(friends, incoming);
}

void panelFrame(benchmark::State& state) {
  qrn::online::testing::TestUserConfig config;
  const oravel::testing::TempFolder folder("social-panel-benchmark");
  PanelTestService service;
  service.answer("GET /quarrion-api/v1/social", {200, largeAccount().dump()});
  PanelTestService::storeSession(folder.path());

  qrn::social::testing::HeadlessFrames frames;
  bool open = true;
  {
    qrn::SocialPanel panel(folder.path(), nullptr, nullptr, true, service.baseUrl(), true, qrn::SocialTextures{},
                           false);
    const bool loaded = qrn::social::testing::tickUntil(panel, [&] { return panel.report()["friends"].size() == 200; });
    if (!loaded) {
      state.SkipWithError("the panel never showed the 200 friends");
    } else {
      frames.frames(panel, open, 3);
      // The invitations tab, opened by a click on it.
      if (state.range(0) == 1 && (!frames.click(panel, open, "invitations-tab") ||
                                  !panel.report()["targets"].contains("accept:u0")))
        state.SkipWithError("the invitations tab did not open");
      for (auto _ : state) frames.frame(panel, open);
    }
  }
}

// The id of the nth picture of the chat (32 hexadecimal digits, as the service makes them).
std::string imageId(int n) {
  const std::string digits = std::to_string(n);
  return std::string(32 - digits.size(), '0') + digits;
}

void appendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The download answer of a 1200 × 900 picture: 4.1 MiB of pixels once decoded.
nlohmann::json pictureAnswer() {
  const int width = 1200, height = 900;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i / 3 % width) * 255 / width);
  std::string png;
  stbi_write_png_to_func(appendBytes, &png, width, height, 3, pixels.data(), width * 3);
  return {{"image", qrn::online::encode64(std::vector<std::uint8_t>(png.begin(), png.end()), false)}};
}

// 2000 messages between alice and bob over ten days: every seventh with links, every fifth on
// several lines, every eleventh long enough to wrap, every fortieth with a picture (50 in all).
nlohmann::json longChat() {
  nlohmann::json messages = nlohmann::json::array();
  const double start = 1767225600.0;
  for (int index = 1; index <= 2000; ++index) {
    std::string text = "Message numéro " + std::to_string(index);
    if (index % 7 == 0) text += " : voir https://oravel.example/notes/" + std::to_string(index) + ". Et https://b.example/x)";
    if (index % 5 == 0) text += "\nune deuxième ligne\net une troisième";
    if (index % 11 == 0)
      for (int word = 0; word < 40; ++word) text += " mot";
    messages.push_back({{"id", index},
                        {"sender", index % 2 ? "b0b0b0b0b0b0b0b0b0b0b0b0" : "a1a1a1a1a1a1a1a1a1a1a1a1"},
                        {"recipient", index % 2 ? "a1a1a1a1a1a1a1a1a1a1a1a1" : "b0b0b0b0b0b0b0b0b0b0b0b0"},
                        {"text", text},
                        {"created", start + index * 432.0}});
    if (index % 40 == 0) messages.back()["image_id"] = imageId(index / 40);
  }
  return {{"messages", messages}, {"typing", true}, {"readCursor", 1998}, {"more", true}};
}

void chatFrame(benchmark::State& state) {
  qrn::online::testing::TestUserConfig config;
  const oravel::testing::TempFolder folder("social-chat-benchmark");
  PanelTestService service;
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("b0b0b0b0b0b0b0b0b0b0b0b0", "bob")}).dump()});
  service.answer("GET /quarrion-api/v1/social/conversations/b0b0b0b0b0b0b0b0b0b0b0b0", {200, longChat().dump()});
  const std::string picture = pictureAnswer().dump();
  for (int n = 1; n <= 50; ++n) service.answer("GET /quarrion-api/v1/social/media/" + imageId(n), {200, picture});
  // Textures without a renderer: the hooks hand out distinct non-null handles.
  std::uintptr_t made = 0;
  qrn::SocialTextures textures{[&made](const unsigned char*, int, int) { return reinterpret_cast<SDL_Texture*>(++made); },
                               [](SDL_Texture*) {}};
  PanelTestService::storeSession(folder.path());

  qrn::social::testing::HeadlessFrames frames;
  bool open = true;
  {
    qrn::SocialPanel panel(folder.path(), nullptr, nullptr, true, service.baseUrl(), true, textures, false);
    const bool listed = qrn::social::testing::tickUntil(panel, [&] {
      frames.frame(panel, open);
      return panel.report()["targets"].contains("friend:b0b0b0b0b0b0b0b0b0b0b0b0");
    });
    const bool opened = listed && frames.click(panel, open, "friend:b0b0b0b0b0b0b0b0b0b0b0b0") &&
                        qrn::social::testing::tickUntil(panel, [&] {
                          frames.frame(panel, open);
                          const nlohmann::json report = panel.report();
                          return report.contains("conversation") && report["conversation"]["messages"] == 2000;
                        });
    // The pictures in sight are downloaded, decoded and kept as textures.
    const bool pictured = opened && qrn::social::testing::tickUntil(panel, [&] {
      frames.frame(panel, open);
      return !panel.report()["images"]["textures"].empty();
    });
    if (!opened) {
      state.SkipWithError("the chat of 2000 messages never opened");
    } else if (!pictured) {
      state.SkipWithError("no picture of the chat was drawn");
    } else {
      frames.frames(panel, open, 5);  // every bubble measured once, the view at the newest message
      for (auto _ : state) frames.frame(panel, open);
      const nlohmann::json images = panel.report()["images"];
      const double cached = images["cacheBytes"].get<double>();
      state.counters["images"] = static_cast<double>(images["textures"].size());
      state.counters["cacheMiB"] = cached / 1048576;
      if (cached > 50331648) state.SkipWithError("the image cache holds more than 48 MiB");
    }
  }
}

}  // namespace

BENCHMARK(chatFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(panelFrame)->ArgName("invitations")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
