// Pictures in the panel against the small scripted service, in headless frames with texture hooks:
// avatars downloaded once and drawn from textures, refused images not fetched again, textures
// destroyed at sign-out, dropped files uploaded (one at a time) and a new avatar chosen through the
// desktop's file chooser.
#include "launcher/social/social_panel.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include "launcher/online/base64.h"
#include "launcher/online/test_user_config.h"
#include "launcher/social/panel_test_service.h"
#include "launcher/social/received_picture.h"
#include "launcher/ui/test_pictures.h"
#include "tests/support/sample_files.h"
#include "tests/support/temp_folder.h"

namespace qrn::social {
namespace {

using nlohmann::json;
using testing::HeadlessFrames;
using testing::PanelTestService;

// stb_image_write callback: appends each emitted chunk to the std::string passed as context.
void appendToString(void* context, void* data, int size) {
  auto* bytes = static_cast<std::string*>(context);
  bytes->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// An RGBA PNG in which every pixel byte is 120. For 12×8 that is 384 bytes of pixels, the same 12
// * 8 * 4 the cache is expected to report once the picture is decoded.
std::string png(int width, int height) {
  const std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 120);
  std::string bytes;
  stbi_write_png_to_func(appendToString, &bytes, width, height, 4, pixels.data(), width * 4);
  return bytes;
}

// Copies the bytes into the vector that encode64 takes.
std::string base64(const std::string& bytes) {
  return online::encode64(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false);
}

// Each test gets a fresh state folder, a scripted service, headless frames, and texture hooks that
// record calls instead of creating real textures.
class PanelImages : public ::testing::Test {
 protected:
  PanelImages() {
    // A zenity stand-in first in PATH that answers the path written in its answer file; no bus,
    // so the desktop portal is not tried.
    std::filesystem::create_directories(state / "bin");
    const std::filesystem::path script = state / "bin" / "zenity";
    std::ofstream(script) << "#!/bin/sh\ncat '" << (state / "answer").string() << "'\n";
    // owner_all gives the owner execute rights, without which the script could not be run from
    // PATH.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    if (const char* path = std::getenv("PATH")) savedPath = path;
    ::setenv("PATH", ((state / "bin").string() + ":" + savedPath).c_str(), 1);
    // The bus address is saved before it is unset so the destructor can put it back.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedBus = bus;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Restores PATH and, if one was set, the bus address; a bus address that was unset before stays
  // unset.
  ~PanelImages() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    if (savedBus) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
  }

  // makePanel stores a session first so the panel signs in. The create hook records each size and
  // returns the running count cast to a texture pointer (1 for the first texture, 2 for the
  // second), which is never dereferenced. The destroy hook records that number, so a destroyed
  // list of {1} names the first texture created.
  std::unique_ptr<SocialPanel> makePanel(SocialTextures::Decode decode = nullptr) {
    PanelTestService::storeSession(state.path());
    SocialTextures hooks;
    hooks.decode = std::move(decode);
    hooks.create = [this](const unsigned char*, int width, int height) {
      created.push_back({width, height});
      return reinterpret_cast<SDL_Texture*>(created.size());
    };
    hooks.destroy = [this](SDL_Texture* texture) { destroyed.push_back(reinterpret_cast<std::uintptr_t>(texture)); };
    return std::make_unique<SocialPanel>(state.path(), nullptr, nullptr, true, service.baseUrl(), true, hooks, false);
  }

  bool settle(SocialPanel& panel, const std::function<bool(const json&)>& done) {
    return frames.settle(panel, open, done);
  }

  static bool shown(const json& report, const std::string& target) {
    return report["targets"].contains(target) && report["targets"][target]["enabled"] == true;
  }

  // event.drop.file points into name, which lives until handle returns; handle must report the
  // event as taken.
  void drop(SocialPanel& panel, const std::filesystem::path& file) {
    std::string name = file.string();
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.windowID = 0;  // the panel has no window in these tests
    event.drop.file = name.data();
    EXPECT_TRUE(panel.handle(event));
  }

  // Counts the GET requests the service saw for this media id.
  std::size_t downloads(const std::string& id) const { return service.seen("GET", "/social/media/" + id).size(); }

  // Members are built in this order, so state exists before the constructor body writes the script
  // into it, and frames and service are torn down before state.
  online::testing::TestUserConfig config;
  oravel::testing::TempFolder state{"social-images"};
  std::string savedPath;
  std::optional<std::string> savedBus;
  PanelTestService service;
  HeadlessFrames frames;
  bool open = true;
  std::vector<std::pair<int, int>> created;
  std::vector<std::uintptr_t> destroyed;
};

TEST_F(PanelImages, AvatarsAreDownloadedOnceRefusedOnesAreNotFetchedAgainAndSignOutDestroysTextures) {
  // Three friends: one picture that decodes, one whose answer is a GIF and is refused, and one
  // whose avatar id climbs out of the media path.
  json withPicture = PanelTestService::friendEntry("f1", "Bob");
  withPicture["avatar"] = "img1";
  json withBrokenPicture = PanelTestService::friendEntry("f2", "Chloé");
  withBrokenPicture["avatar"] = "bad1";
  json withHostileId = PanelTestService::friendEntry("f3", "Dan");
  withHostileId["avatar"] = "../../accounts/logout";
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({withPicture, withBrokenPicture, withHostileId}).dump()});
  service.answer("GET /quarrion-api/v1/social/media/img1", {200, json{{"image", base64(png(12, 8))}}.dump()});
  service.answer("GET /quarrion-api/v1/social/media/bad1", {200, json{{"image", base64("GIF89a....")}}.dump()});
  auto panel = makePanel();

  // Waits for one texture and two failures; the path check below confirms that no request path
  // carried "..".
  ASSERT_TRUE(settle(*panel, [](const json& r) {
    return r["images"]["textures"] == json::array({"img1"}) && r["images"]["failed"].size() == 2;
  }));
  EXPECT_EQ(panel->report()["images"]["failed"], json::array({"../../accounts/logout", "bad1"}));
  // Only the 12×8 picture is cached: 12 × 8 × 4 = 384 bytes of RGBA.
  EXPECT_EQ(panel->report()["images"]["cacheBytes"], 12 * 8 * 4);
  EXPECT_EQ(created, (std::vector<std::pair<int, int>>{{12, 8}}));
  // Thirty more frames give the panel the chance to fetch again; each media id must still have
  // been requested only once.
  frames.frames(*panel, open, 30);
  EXPECT_EQ(downloads("img1"), 1u);
  EXPECT_EQ(downloads("bad1"), 1u);
  for (const json& request : service.seen()) EXPECT_EQ(request["path"].get<std::string>().find(".."), std::string::npos);

  // Signing out must destroy the one texture (handle 1) and clear both the texture list and the
  // failure list.
  ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "sign-out"); }));
  ASSERT_TRUE(frames.click(*panel, open, "sign-out"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["connected"] == false; }));
  EXPECT_EQ(destroyed, std::vector<std::uintptr_t>{1});
  EXPECT_TRUE(panel->report()["images"]["textures"].empty());
  EXPECT_TRUE(panel->report()["images"]["failed"].empty());
}

// A picture bomb (a valid header over a stream that never ends) as an avatar: refused by the
// decoder, shown as unavailable, never fetched again, and nothing offers to fetch it again.
TEST_F(PanelImages, APictureBombIsRefusedOnceAndNeverFetchedAgain) {
  json bomb = PanelTestService::friendEntry("f1", "Bob");
  bomb["avatar"] = "bomb1";
  const oravel::testing::PngBytes file = oravel::testing::rgbaPng(64, 64, oravel::testing::zeroStream(1 << 26, false));
  service.answer("GET /quarrion-api/v1/social", {200, PanelTestService::social({bomb}).dump()});
  service.answer("GET /quarrion-api/v1/social/media/bomb1",
                 {200, json{{"image", base64(std::string(file.begin(), file.end()))}}.dump()});
  auto panel = makePanel();
  // The answer is refused: it is listed as refused and failed, not pending, and no texture is
  // created.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["images"]["refused"] == json::array({"bomb1"}); }));
  EXPECT_EQ(panel->report()["images"]["failed"], json::array({"bomb1"}));
  EXPECT_TRUE(panel->report()["images"]["pending"].empty());
  EXPECT_TRUE(created.empty());
  // After thirty more ticks and frames, the bomb has still been downloaded only once and no retry
  // target is offered.
  for (int i = 0; i < 30; ++i) {
    panel->tick(false);
    frames.frame(*panel, open);
  }
  EXPECT_EQ(downloads("bomb1"), 1u);
  EXPECT_FALSE(panel->report()["targets"].contains("retry-image:bomb1"));
}

// The window keeps ticking and drawing while a picture decodes on the decoding thread; the texture
// comes once the decoding is done.
TEST_F(PanelImages, TheWindowKeepsDrawingWhileAPictureDecodes) {
  json withPicture = PanelTestService::friendEntry("f1", "Bob");
  withPicture["avatar"] = "slow1";
  service.answer("GET /quarrion-api/v1/social", {200, PanelTestService::social({withPicture}).dump()});
  service.answer("GET /quarrion-api/v1/social/media/slow1", {200, json{{"image", base64(png(12, 8))}}.dump()});
  std::mutex mutex;
  std::condition_variable wake;
  bool started = false, released = false;
  // The decode hook runs on the decoding thread. It signals started, then blocks until released,
  // for at most 20 seconds, before decoding normally.
  auto panel = makePanel([&](const json& answer) {
    std::unique_lock lock(mutex);
    started = true;
    wake.notify_all();
    wake.wait_for(lock, std::chrono::seconds(20), [&] { return released; });  // bounded, should this test fail
    return decodeReceivedPicture(answer);
  });
  {
    // The lock is released while the panel ticks and draws, so the decoding thread can take it to
    // set started. wait_for then sleeps up to 20 ms or until notified, for at most 20 seconds in
    // all.
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!started && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      panel->tick(false);
      frames.frame(*panel, open);
      lock.lock();
      wake.wait_for(lock, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started);
  }
  const auto before = std::chrono::steady_clock::now();
  // Sixty frames while the decode is blocked must finish well under ten seconds, with slow1 still
  // pending and no texture made.
  for (int i = 0; i < 60; ++i) {
    panel->tick(false);
    frames.frame(*panel, open);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(panel->report()["images"]["pending"], json::array({"slow1"}));
  EXPECT_TRUE(created.empty());
  {
    // released is set under the lock so the waiting predicate sees it, and the notify follows so
    // the hook wakes before its time limit.
    std::lock_guard lock(mutex);
    released = true;
  }
  wake.notify_all();
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["images"]["textures"] == json::array({"slow1"}); }));
  EXPECT_EQ(created, (std::vector<std::pair<int, int>>{{12, 8}}));
}

TEST_F(PanelImages, ADroppedPictureIsUploadedForTheOpenChatAndASecondDropWaits) {
  service.answer("GET /quarrion-api/v1/social",
                 {200, PanelTestService::social({PanelTestService::friendEntry("f1", "Bob")}).dump()});
  // Every upload is answered with media id up1.
  service.answer("POST /quarrion-api/v1/social/media", {200, json{{"id", "up1"}}.dump()});
  const std::string first = png(3, 3);
  oravel::testing::writeFile(state / "first.png", first);
  oravel::testing::writeFile(state / "second.png", png(4, 4));
  oravel::testing::writeFile(state / "photo.gif", "GIF89a");
  auto panel = makePanel();
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "friend:f1"); }));

  // With no chat open, the drop is taken but only shows a toast; nothing starts uploading.
  drop(*panel, state / "first.png");
  EXPECT_EQ(panel->report()["toast"], "Choisissez une discussion pour ajouter une image.");
  EXPECT_FALSE(panel->report()["images"]["uploading"]);

  ASSERT_TRUE(frames.click(*panel, open, "friend:f1"));
  ASSERT_EQ(panel->report()["selected"], "f1");
  // Two drops in a row: the second arrives while the first is still in progress and is refused
  // with a toast, so only one upload is sent.
  drop(*panel, state / "first.png");
  drop(*panel, state / "second.png");  // before the first was even taken
  EXPECT_EQ(panel->report()["toast"], "L’ajout de l’image précédente est encore en cours.");
  ASSERT_TRUE(settle(*panel, [](const json& r) {
    return r.contains("conversation") && r["conversation"]["attachment"] == true && !r["images"]["uploading"];
  }));
  const std::vector<json> uploads = service.seen("POST", "/social/media");
  ASSERT_EQ(uploads.size(), 1u);
  // The upload carries the first file's bytes unchanged and the open chat's friend id.
  EXPECT_EQ(uploads[0]["body"], (json{{"image", base64(first)}, {"friendId", "f1"}}));

  // A GIF file ends with an error naming the accepted formats, and the upload count stays at one.
  drop(*panel, state / "photo.gif");
  ASSERT_TRUE(settle(*panel, [](const json& r) { return !r["images"]["uploading"]; }));
  EXPECT_EQ(panel->report()["error"], "Choisissez une image PNG, JPEG ou WebP.");
  EXPECT_EQ(service.seen("POST", "/social/media").size(), 1u);
}

TEST_F(PanelImages, ACancelledChoiceEndsTheUploadAndANewAvatarIsChosenUploadedAndSet) {
  const std::string picture = png(5, 5);
  oravel::testing::writeFile(state / "me.png", picture);
  service.answer("POST /quarrion-api/v1/social/media", {200, json{{"id", "av1"}}.dump()});
  service.answer("PUT /quarrion-api/v1/social/avatar", {200, json{{"avatar", "av1"}}.dump()});
  service.answer("GET /quarrion-api/v1/social/media/av1", {200, json{{"image", base64(picture)}}.dump()});
  auto panel = makePanel();
  // Cancelled first (the chooser answers no path): nothing is sent and the menu comes back.
  std::ofstream(state / "answer", std::ios::trunc).close();
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "account-menu"); }));
  ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "change-avatar"); }));
  ASSERT_TRUE(frames.click(*panel, open, "change-avatar"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return !r["images"]["uploading"]; }));
  EXPECT_EQ(panel->report()["error"], "");

  // The chooser now answers the path of me.png, followed by a newline.
  std::ofstream(state / "answer", std::ios::trunc) << (state / "me.png").string() << "\n";
  ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
  ASSERT_TRUE(settle(*panel, [](const json& r) { return shown(r, "change-avatar"); }));
  // Holding the upload keeps it in progress until the release below.
  service.hold("POST /quarrion-api/v1/social/media");
  ASSERT_TRUE(frames.click(*panel, open, "change-avatar"));
  // While the upload runs the menu's entry is greyed, and the report says so.
  ASSERT_TRUE(settle(*panel, [](const json& r) { return r["images"]["uploading"] == true; }));
  // The menu opened during the upload shows change-avatar disabled, and clicking it does nothing.
  ASSERT_TRUE(frames.click(*panel, open, "account-menu"));
  ASSERT_TRUE(settle(*panel, [](const json& r) {
    return r["targets"].contains("change-avatar") && r["targets"]["change-avatar"]["enabled"] == false;
  }));
  EXPECT_FALSE(frames.click(*panel, open, "change-avatar"));
  service.release("POST /quarrion-api/v1/social/media");
  // After the release, the upload, the PUT that sets the avatar and the download of av1 all
  // complete, giving the av1 texture and a toast.
  ASSERT_TRUE(settle(*panel, [](const json& r) {
    return r["images"]["avatar"] == "av1" && r["images"]["textures"] == json::array({"av1"});
  }));
  EXPECT_EQ(panel->report()["toast"], "Avatar mis à jour.");
  const std::vector<json> uploads = service.seen("POST", "/social/media");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["body"], (json{{"image", base64(picture)}}));  // no friend for an avatar
  EXPECT_EQ(service.seen("PUT", "/social/avatar").at(0)["body"], (json{{"imageId", "av1"}}));
}

}  // namespace
}  // namespace qrn::social
