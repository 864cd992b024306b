#pragma once
// Checking and decoding a picture that came from outside (a downloaded image, an artwork file):
// the signature and the size its header declares are checked before any pixel is decoded.
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "launcher/ui/picture_decoder.h"

namespace qrn::social {

// Received images are at most 1600 pixels wide and high.
constexpr std::int32_t receivedSideLimit = 1600;

// PNG or JPEG bytes whose header declares sides of 1 to maxSide pixels, decoded to RGBA of exactly
// that size. Throws "Image reçue invalide." for another format or size, "Image reçue illisible."
// when the pixels do not decode.
oravel::DecodedPicture decodeCheckedPicture(std::span<const unsigned char> bytes, std::int32_t maxSide);

// The image of a download answer {"image": Base64}: decodeCheckedPicture within receivedSideLimit.
oravel::DecodedPicture decodeReceivedPicture(const nlohmann::json& answer);

}  // namespace qrn::social
