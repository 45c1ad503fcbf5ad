// Preloaded into a program under test: a disk that fills up part way
// through a write. A write to the file whose name ends in $SHORT_WRITE_FILE
// that would pass byte $SHORT_WRITE_AT of it stops short there, and a write
// that starts at or past that byte fails with ENOSPC. Every other write, and
// every pwrite, goes through as it is.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsTheFile(int fd) {
  const char* suffix = getenv("SHORT_WRITE_FILE");
  if (suffix == nullptr || *suffix == '\0') return false;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  size_t length = strlen(suffix);
  return static_cast<size_t>(n) >= length && strcmp(path + n - length, suffix) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  const char* at_text = getenv("SHORT_WRITE_AT");
  if (at_text != nullptr && IsTheFile(fd)) {
    off_t at = atoll(at_text);
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos >= at) {
      errno = ENOSPC;
      return -1;
    }
    if (pos + static_cast<off_t>(n) > at) n = static_cast<size_t>(at - pos);
  }
  return real(fd, data, n);
}
