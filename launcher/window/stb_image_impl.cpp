// The one definition of the stb_image decoder in the launcher; every other file only includes
// <stb_image.h> (or <stb/stb_image.h>) without STB_IMAGE_IMPLEMENTATION.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
