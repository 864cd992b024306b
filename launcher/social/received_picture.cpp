/*
 * Decodes received pictures behind two checks. The size read from the bytes must lie between 1 and
 * the side limit before any pixels are decoded. The decoded picture must then be complete, match
 * that size and hold four bytes per pixel. Anything else throws with a French message.
 */
#include "launcher/social/received_picture.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "launcher/online/base64.h"

namespace qrn::social {

namespace {

constexpr const char* invalidPicture = "Image reçue invalide.";
constexpr const char* unreadablePicture = "Image reçue illisible.";

}  // namespace

oravel::DecodedPicture decodeCheckedPicture(std::span<const unsigned char> bytes, std::int32_t maxSide) {
  const std::optional<oravel::PictureSize> size = oravel::pictureSize(bytes);
  // Checking the declared size first keeps an oversized picture from being decoded at all.
  if (!size || size->width < 1 || size->height < 1 || size->width > maxSide || size->height > maxSide)
    throw std::runtime_error(invalidPicture);
  std::optional<oravel::DecodedPicture> picture = oravel::decodePicture(bytes);
  if (!picture || !picture->complete || picture->width != size->width || picture->height != size->height ||
      picture->rgba.size() != static_cast<std::size_t>(picture->width) * picture->height * 4)
    throw std::runtime_error(unreadablePicture);
  return std::move(*picture);
}

oravel::DecodedPicture decodeReceivedPicture(const nlohmann::json& answer) {
  // The lookup runs only on an object, so an array or string answer is refused rather than
  // searched.
  const auto image = answer.is_object() ? answer.find("image") : answer.end();
  if (!answer.is_object() || image == answer.end() || !image->is_string()) throw std::runtime_error(invalidPicture);
  const std::vector<std::uint8_t> bytes = online::decode64(image->get_ref<const std::string&>(), false);
  return decodeCheckedPicture(bytes, receivedSideLimit);
}

}  // namespace qrn::social
