// The stb peers, built from their single-file headers in this one unit with the same compiler
// and flags as our own code, the way those libraries are meant to be used.
#define STB_PERLIN_IMPLEMENTATION
#include <stb/stb_perlin.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
