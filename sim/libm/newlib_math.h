// The host build of the image's single-precision math library (sim/libm/CMakeLists.txt): newlib's
// own code, the same version as the image's, so each call gives the bits that the image's does.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif
float newlib_sinf(float x);
float newlib_cosf(float x);
float newlib_atan2f(float y, float x);
float newlib_atanf(float x);
float newlib_sqrtf(float x);
float newlib_log10f(float x);
float newlib_powf(float x, float y);
float newlib_floorf(float x);
float newlib_fabsf(float x);
float newlib_scalbnf(float x, int n);
// The errno word of the host build, which its functions set on domain and range errors.
int* newlib___errno(void);
#ifdef __cplusplus
}
#endif
