/* The errno of the host build of newlib's math, one for each thread (the machine's self-check runs
   the native calls on a few). The image's library sets it on domain and range errors; the native
   calls read it to leave such calls to the image's own code, which sets the image's errno. */
#include <errno.h>

int *__errno(void) {
  static _Thread_local int errno_word;
  return &errno_word;
}
