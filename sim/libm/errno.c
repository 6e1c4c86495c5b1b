/* The errno of the host build of newlib's math. The image's library sets it on domain and range
   errors; nothing here reads it, but the code must have somewhere to write. */
#include <errno.h>

int *__errno(void) {
  static int errno_word;
  return &errno_word;
}
