/* Included before every source of the host build of newlib's math: gives each of its global names
   the prefix newlib_, so that they stand beside the host C library's functions of the same names. */
#define sinf newlib_sinf
#define cosf newlib_cosf
#define atan2f newlib_atan2f
#define sqrtf newlib_sqrtf
#define log10f newlib_log10f
#define powf newlib_powf
#define atanf newlib_atanf
#define fabsf newlib_fabsf
#define floorf newlib_floorf
#define scalbnf newlib_scalbnf
#define copysignf newlib_copysignf
#define rintf newlib_rintf
#define finitef newlib_finitef
#define nanf newlib_nanf
#define __ieee754_rem_pio2f newlib___ieee754_rem_pio2f
#define __ieee754_atan2f newlib___ieee754_atan2f
#define __ieee754_sqrtf newlib___ieee754_sqrtf
#define __ieee754_log10f newlib___ieee754_log10f
#define __ieee754_logf newlib___ieee754_logf
#define __ieee754_powf newlib___ieee754_powf
#define __kernel_sinf newlib___kernel_sinf
#define __kernel_cosf newlib___kernel_cosf
#define __kernel_rem_pio2f newlib___kernel_rem_pio2f
#define __fdlib_version newlib___fdlib_version
#define __errno newlib___errno
