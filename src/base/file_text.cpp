/*
 * Appends a file's bytes to the caller's string piece by piece, without clearing it first; after a
 * failed read the bytes already taken stay there.
 */
#include "base/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qk::resolver {

FileStep readFileText(const std::string& path, std::string& out, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return FileStep::Open;
  }
  char buf[16384];
  FileStep failed = FileStep::None;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Interrupted by a signal before giving bytes: try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      failed = FileStep::Read;
    }
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return failed;
}

}  // namespace qk::resolver
