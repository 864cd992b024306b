// Downloaded images as renderer textures: the download once per image id, the checked decoding
// of the answer, the cache bound, the artwork shipped beside the program, and their release.
#include <SDL.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "launcher/social/received_picture.h"
#include "launcher/social/social_panel_impl.h"
#include "platform/input_file.h"

namespace qrn {

namespace {

// Artwork is a shipped picture of at most 8 MiB and 4096 × 4096 pixels.
constexpr std::size_t artworkLimit = 8388608;
constexpr std::int32_t artworkSideLimit = 4096;

// Image ids go into a request path: only the characters the service gives its ids.
bool usableImageId(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

SocialPanel::Impl::~Impl() {
  pictureDecoding.reset();  // its thread ends before the rest goes
  clearImages();
  destroyTexture(materialsArt.texture);
  destroyTexture(headerArt.texture);
}

const SocialPanel::Impl::Texture* SocialPanel::Impl::texture(const std::string& id) {
  if (id.empty()) return nullptr;
  if (const Texture* cached = textureCache.use(id, tickCount)) return cached;
  if (mediaFailed.count(id) != 0) return nullptr;
  if (!usableImageId(id)) {
    mediaFailed.insert(id);
    mediaRefused.insert(id);
    return nullptr;
  }
  if (mediaPending.insert(id).second) request("media:" + id, "GET", "/social/media/" + id, nlohmann::json::object());
  return nullptr;
}

void SocialPanel::Impl::imageReply(const std::string& id, const nlohmann::json& body) {
  if (!pictureDecoding) {
    pictureDecoding = std::make_unique<social::PictureDecoding>(
        textures.decode ? textures.decode : social::PictureDecoding::Decode(social::decodeReceivedPicture));
  }
  pictureDecoding->add(id, body);  // still pending until the decoding thread is done with it
}

void SocialPanel::Impl::takeDecodedPictures() {
  if (!pictureDecoding) return;
  for (social::PictureDecoding::Result& result : pictureDecoding->take()) {
    if (mediaPending.erase(result.id) == 0) continue;  // forgotten since (sign-out)
    changed = true;
    if (!result.picture) {
      // A picture refused once (damaged, a bomb) would be refused again: never fetched again.
      mediaFailed.insert(result.id);
      mediaRefused.insert(result.id);
      continue;
    }
    const oravel::DecodedPicture& picture = *result.picture;
    SDL_Texture* made = makeTexture(picture.rgba.data(), picture.width, picture.height);
    // Marked failed rather than fetched again at every frame; "Réessayer" asks for it again.
    if (!made) {
      mediaFailed.insert(result.id);
      continue;
    }
    const auto destroy = [this](SDL_Texture* texture) { destroyTexture(texture); };
    textureCache.store(result.id, {made, picture.width, picture.height, tickCount}, destroy);
    imageSizes[result.id] = ImVec2(static_cast<float>(picture.width), static_cast<float>(picture.height));
    textureCache.bound(social::textureBudget, destroy);
  }
}

SDL_Texture* SocialPanel::Impl::makeTexture(const unsigned char* rgba, int width, int height) {
  if (textures.create) return textures.create(rgba, width, height);
  if (!renderer) return nullptr;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(rgba), width, height, 32,
                                                            4 * width, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  SDL_Texture* made = SDL_CreateTextureFromSurface(renderer, surface);
  SDL_FreeSurface(surface);
  if (!made) return nullptr;
  SDL_SetTextureScaleMode(made, SDL_ScaleModeLinear);
  SDL_SetTextureBlendMode(made, SDL_BLENDMODE_BLEND);
  return made;
}

void SocialPanel::Impl::destroyTexture(SDL_Texture* made) {
  if (!made) return;
  if (textures.destroy)
    textures.destroy(made);
  else
    SDL_DestroyTexture(made);
}

void SocialPanel::Impl::clearImages() {
  mediaPending.clear();
  mediaFailed.clear();
  mediaRefused.clear();
  if (pictureDecoding) pictureDecoding->clear();
  imageSizes.clear();
  previewImage.clear();
  uploadConversation.clear();
  // A chooser still open keeps writing into the Choice it was given, not into this one.
  choice = std::make_shared<Choice>();
  uploadBusy = false;
  textureCache.clear([this](SDL_Texture* made) { destroyTexture(made); });
}

SocialPanel::Impl::Texture SocialPanel::Impl::loadArtwork(const std::string& name) {
  try {
    char* base = SDL_GetBasePath();
    if (!base) return {};
    const std::filesystem::path folder(base);
    SDL_free(base);
    oravel::platform::InputFile file;
    bool found = false;
    for (const std::filesystem::path& candidate : {folder / name, folder / "assets" / "ui" / name}) {
      if (file.open(candidate) == oravel::platform::InputFile::Opened::done) {
        found = true;
        break;
      }
    }
    if (!found || file.size() > artworkLimit) return {};
    std::string bytes;
    if (!file.readUpTo(artworkLimit + 1, bytes) || bytes.size() > artworkLimit) return {};
    const oravel::DecodedPicture picture = social::decodeCheckedPicture(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), artworkSideLimit);
    SDL_Texture* made = makeTexture(picture.rgba.data(), picture.width, picture.height);
    if (!made) return {};
    return {made, picture.width, picture.height, 0};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qrn
