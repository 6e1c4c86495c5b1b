// The host build of the image's single-precision math library (sim/libm/CMakeLists.txt): newlib's
// own code, the same version as the image's, so each call gives the bits that the image's does.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
float newlib_sinf(float x);
float newlib_cosf(float x);
float newlib_atan2f(float y, float x);
float newlib_sqrtf(float x);
float newlib_log10f(float x);
float newlib_powf(float x, float y);
#ifdef __cplusplus
}
#endif
