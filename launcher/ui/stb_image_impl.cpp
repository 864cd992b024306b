// The one definition of the stb_image decoder in the launcher; every other file only includes
// <stb_image.h> (or <stb/stb_image.h>) without STB_IMAGE_IMPLEMENTATION. Only its PNG decoder is
// built: JPEG files are decoded by libjpeg-turbo (picture_decoder.cpp), and no other format is read.
#include "launcher/ui/picture_memory.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
// Counted, so that the memory one decoding holds can be known (picture_memory.h).
#define STBI_MALLOC(size) oravel::picture_memory::allocate(size)
#define STBI_REALLOC(block, size) oravel::picture_memory::reallocate(block, size)
#define STBI_FREE(block) oravel::picture_memory::release(block)
#include <stb_image.h>
