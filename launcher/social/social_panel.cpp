// The panel without its account connection yet: nobody is ever signed in, nothing is requested
// and nothing is drawn. The window already drives it through its whole interface.
#include "launcher/social/social_panel.h"

#include <utility>

namespace qrn {

// The panel's state: the constructor's arguments and what draw and showAccountLogin record. None
// of the public methods here read it back; each returns a fixed answer.
struct SocialPanel::Impl {
  std::filesystem::path stateDirectory;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SocialTextures textures;
  bool online = false;
  bool passive = false;
  bool open = false;
  // Set by showAccountLogin and cleared by any draw whose open is false, so a sign-in request
  // lasts only while the panel stays open.
  bool authorizeDevice = false;
  float scale = 1.0f;
  std::uint64_t tickCount = 0;
  ImFont* headingFont = nullptr;
};

// The service address and the allowLocal flag are accepted and dropped; online and passive are
// only stored.
SocialPanel::SocialPanel(std::filesystem::path stateDirectory, SDL_Window* window, SDL_Renderer* renderer,
                         bool online, std::string, bool, SocialTextures textures, bool passive)
    : impl(std::make_unique<Impl>()) {
  impl->stateDirectory = std::move(stateDirectory);
  impl->window = window;
  impl->renderer = renderer;
  impl->textures = std::move(textures);
  impl->online = online;
  impl->passive = passive;
}

SocialPanel::~SocialPanel() = default;

bool SocialPanel::handle(const SDL_Event&) { return false; }

// Counts frames and sends nothing; inGame is ignored.
void SocialPanel::tick(bool) { ++impl->tickCount; }

bool SocialPanel::active() const { return false; }

// open is read but never written, so the panel never closes itself; topInset is ignored.
void SocialPanel::draw(float scale, bool& open, float) {
  impl->scale = scale;
  if (!open) impl->authorizeDevice = false;
  impl->open = open;
}

bool SocialPanel::connected() const { return false; }

// Callers always see an account that needs a sign-in, in line with connected() returning false.
online::PlaytestStatus SocialPanel::playtestStatus() const { return online::PlaytestStatus::signInRequired; }

void SocialPanel::showAccountLogin() { impl->authorizeDevice = true; }

void SocialPanel::refreshAccount() {}

std::string SocialPanel::label() const { return "SE CONNECTER · CRÉER UN COMPTE"; }

// The report keeps its full shape with every value empty: no targets, no selection, no unread
// messages, no incoming requests and no artwork loaded.
nlohmann::json SocialPanel::report() const {
  return {{"targets", nlohmann::json::object()},
          {"connected", false},
          {"selected", ""},
          {"unread", 0},
          {"requests", {{"incoming", 0}}},
          {"artwork", {{"materials", false}, {"header", false}}}};
}

void SocialPanel::setHeadingFont(ImFont* font) { impl->headingFont = font; }

}  // namespace qrn
