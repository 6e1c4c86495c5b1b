// The one translation unit that compiles stb_image (PNG and BMP decoding for the e2e harness).
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#include <stb/stb_image.h>
