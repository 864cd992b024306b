// The one definition of the stb_image_write PNG encoder in the launcher.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
