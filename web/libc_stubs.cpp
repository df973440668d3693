// System calls that emscripten's C library does not provide, for the web
// runtime: copying between descriptors in the kernel and system statistics
// fail as unsupported (their callers fall back or report it); random bytes
// come from the browser's source, through getentropy.
#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

struct sysinfo;

extern "C" {

ssize_t copy_file_range(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

int sysinfo(struct sysinfo*) {
  errno = ENOSYS;
  return -1;
}

ssize_t getrandom(void* buf, size_t n, unsigned) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    size_t step = n - done < 256 ? n - done : 256;
    if (getentropy(p + done, step) != 0) return done ? static_cast<ssize_t>(done) : -1;
    done += step;
  }
  return static_cast<ssize_t>(n);
}
}
