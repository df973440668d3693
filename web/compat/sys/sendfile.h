// The web runtime's C library has no sendfile: the call fails as
// unsupported, and copies go through memory.
#pragma once
#include <errno.h>
#include <sys/types.h>

static inline ssize_t sendfile(int, int, off_t*, size_t) {
  errno = ENOSYS;
  return -1;
}
