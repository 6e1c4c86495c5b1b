// The PNG writer of stb (third-party, built without our warnings) for the window test's captures.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
