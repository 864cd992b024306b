// The one definition of the stb_image decoder in the launcher; every other file only includes
// <stb_image.h> (or <stb/stb_image.h>) without STB_IMAGE_IMPLEMENTATION. Only its PNG decoder is
// built: JPEG files are decoded by libjpeg-turbo (picture_decoder.cpp), and no other format is read.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
