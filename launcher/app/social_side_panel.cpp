/*
 * Adapts qrn::SocialPanel to the window's SidePanel interface. Each override forwards unchanged to
 * the one panel member. The class sits in an unnamed namespace, so makeSocialSidePanel is the only
 * way to obtain one from outside this file.
 */
#include "launcher/app/social_side_panel.h"

#include "launcher/social/social_panel.h"

namespace oravel {

namespace {

class SocialSidePanel final : public SidePanel {
 public:
  // The panel is built from the setup's state root, window, renderer, online flag, account URL and
  // local-HTTP permission, with default textures and false as the last argument. The native parent
  // window is given once, after construction.
  explicit SocialSidePanel(const SidePanelSetup& setup)
      : panel(setup.stateRoot, setup.window, setup.renderer, setup.online, setup.accountUrl, setup.allowLocalHttp,
              qrn::SocialTextures{}, false) {
    panel.setParentWindow(setup.nativeWindow);
  }

  bool handle(const SDL_Event& event) override { return panel.handle(event); }
  void tick(bool inGame) override { panel.tick(inGame); }
  bool active() const override { return panel.active(); }
  std::chrono::steady_clock::time_point nextTimedChange() const override { return panel.nextTimedChange(); }
  void draw(float scale, bool& open, float topInset) override { panel.draw(scale, open, topInset); }
  bool connected() const override { return panel.connected(); }
  qrn::online::PlaytestStatus playtestStatus() const override { return panel.playtestStatus(); }
  void showAccountLogin() override { panel.showAccountLogin(); }
  void refreshAccount() override { panel.refreshAccount(); }
  std::string label() const override { return panel.label(); }
  nlohmann::json report() const override { return panel.report(); }
  void setHeadingFont(ImFont* font) override { panel.setHeadingFont(font); }

 private:
  // Held by value, so the panel is created and destroyed with this adapter.
  qrn::SocialPanel panel;
};

}  // namespace

std::unique_ptr<SidePanel> makeSocialSidePanel(const SidePanelSetup& setup) {
  return std::make_unique<SocialSidePanel>(setup);
}

}  // namespace oravel
