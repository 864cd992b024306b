// What the panel looks like at each interface scale, read from its report in headless Dear ImGui
// frames: an opaque window, every text at the scale of the rest of the window.
#include "launcher/social/social_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <SDL.h>

#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xdg_open_stand_in.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::HeadlessFrames;
using testing::PanelTestService;

const std::string lookSelf = "a1a1a1a1a1a1a1a1a1a1a1a1";

json lookMessage(std::int64_t id, const std::string& sender, const std::string& text) {
  return {{"id", id},     {"sender", sender}, {"recipient", sender == lookSelf ? "f1" : lookSelf},
          {"text", text}, {"created", 1.77e9 + static_cast<double>(id) * 60}};
}

struct Display {
  ImVec2 size;
  float scale;
};

class PanelLook : public ::testing::TestWithParam<Display> {
 protected:
  PanelLook() : frames(GetParam().size, GetParam().scale) {
    std::filesystem::create_directories(state / "opener");
    opener = std::make_unique<oravel::testing::XdgOpenStandIn>(state / "opener");
    if (const char* path = std::getenv("PATH")) savedPath = path;
    ::setenv("PATH", opener->searchPath().c_str(), 1);
    service.answer("GET /quarrion-api/v1/social",
                   {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob")}).dump()});
    service.answer("GET /quarrion-api/v1/social/conversations/f1",
                   {200, json{{"messages", {lookMessage(1, "f1", "salut, tu as vu la nouvelle carte ?"),
                                            lookMessage(2, lookSelf, "oui, on y va ce soir")}},
                              {"typing", false},
                              {"readCursor", 0},
                              {"more", false}}
                             .dump()});
  }
  ~PanelLook() override { ::setenv("PATH", savedPath.c_str(), 1); }

  // A signed-in panel with Bob's chat open and its two messages drawn.
  std::unique_ptr<SocialPanel> openChat() {
    PanelTestService::storeSession(state.path());
    auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                               SocialTextures{}, false);
    EXPECT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["targets"].contains("friend:f1"); }));
    EXPECT_TRUE(frames.click(*panel, open, "friend:f1"));
    EXPECT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["targets"].contains("message:2"); }));
    frames.frames(*panel, open, 2);
    return panel;
  }

  online::testing::TestUserConfig config;
  oravel::testing::TempFolder state{"panel-look"};
  std::unique_ptr<oravel::testing::XdgOpenStandIn> opener;
  std::string savedPath;
  PanelTestService service;
  HeadlessFrames frames;
  bool open = true;
};

TEST_P(PanelLook, TheWindowIsOpaque) {
  auto panel = openChat();
  EXPECT_EQ(panel->report()["backgroundAlpha"], 1.0f);
}

// Friend rows and message bodies sit in panes within panes, where a window's own text scale used
// to be lost: every control's text must be the window's scale times the font's size.
TEST_P(PanelLook, EveryTextFollowsTheScale) {
  auto panel = openChat();
  const float expected = ImGui::GetIO().Fonts->Fonts[0]->FontSize * GetParam().scale;
  const json targets = panel->report()["targets"];
  for (const char* target : {"friend:f1", "message:1", "message:2", "message-input", "account-menu"}) {
    ASSERT_TRUE(targets.contains(target)) << target;
    EXPECT_FLOAT_EQ(targets[target]["fontSize"].get<float>(), expected) << target;
  }
  for (const auto& [name, target] : targets.items())
    EXPECT_FLOAT_EQ(target["fontSize"].get<float>(), expected) << name;
}

// With the panel closed, new messages show a popup: opaque, naming the sender, its "Lire" button
// whole inside it.
TEST_P(PanelLook, TheMessagePopupNamesTheSenderAndHoldsItsButton) {
  oravel::testing::SessionBus bus;
  oravel::testing::NotificationRecorder recorder(bus);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob", 2)}).dump()});
  PanelTestService::storeSession(state.path());
  auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                             SocialTextures{}, false);
  open = false;
  ASSERT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["targets"].contains("notification-open"); }));
  frames.frames(*panel, open, 2);
  const json report = panel->report();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const json popup = report["notificationPopup"];
  ASSERT_TRUE(popup.is_object());
  EXPECT_EQ(popup["sender"], "Bob");
  EXPECT_EQ(popup["backgroundAlpha"], 1.0f);
  const json read = report["targets"]["notification-open"];
  const float bottom = read["y"].get<float>() + read["height"].get<float>() / 2;
  EXPECT_LE(bottom, popup["y"].get<float>() + popup["height"].get<float>()) << "\"Lire\" is cut by the edge";
  EXPECT_LE(popup["x"].get<float>() + popup["width"].get<float>(), GetParam().size.x);
  EXPECT_LE(popup["y"].get<float>() + popup["height"].get<float>(), GetParam().size.y);
}

// A notice ("Choisissez une discussion pour ajouter une image.") floats below the title bar:
// every control stays where it was, and the notice stays inside the panel.
TEST_P(PanelLook, ANoticeMovesNoControl) {
  PanelTestService::storeSession(state.path());
  auto panel = std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true,
                                             SocialTextures{}, false);
  ASSERT_TRUE(frames.settle(*panel, open, [](const json& r) { return r["targets"].contains("friend:f1"); }));
  frames.frames(*panel, open, 2);
  const json before = panel->report()["targets"];

  std::string name = (state / "picture.png").string();
  SDL_Event event{};
  event.type = SDL_DROPFILE;
  event.drop.windowID = 0;  // the panel has no window in these frames
  event.drop.file = name.data();
  ASSERT_TRUE(panel->handle(event));
  frames.frames(*panel, open, 2);
  const json report = panel->report();
  ASSERT_EQ(report["toast"], "Choisissez une discussion pour ajouter une image.");
  ASSERT_TRUE(report["toastArea"].is_object());
  EXPECT_LE(report["toastArea"]["width"].get<float>(), GetParam().size.x);
  for (const auto& [target, place] : before.items()) {
    ASSERT_TRUE(report["targets"].contains(target)) << target;
    EXPECT_EQ(report["targets"][target]["y"], place["y"]) << target;
    EXPECT_EQ(report["targets"][target]["x"], place["x"]) << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, PanelLook,
                         ::testing::Values(Display{ImVec2(1280, 760), 1.0f}, Display{ImVec2(920, 620), 0.78f},
                                           Display{ImVec2(2560, 1520), 1.6f}));

}  // namespace
}  // namespace qrn::social
