#include "tools/logondoor-run/nodes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace launcher {

std::string RunDirectory(const std::string& given) {
  if (!given.empty()) return given;
  for (const char* name : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    // systemd may give several directories, separated by ':'.
    if (value && *value == '/') {
      std::string dir(value, std::strcspn(value, ":"));
      return name[0] == 'R' ? dir : dir + "/logondoor";
    }
  }
  return "/tmp/logondoor-" + std::to_string(geteuid());
}

bool PrepareRunDirectory(const std::string& dir, std::string& error) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  // The directory itself counts, wherever a link leads: systemd may give
  // the unit's runtime directory as a link into /run/private.
  struct stat s;
  if (stat(dir.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
    error = "the run directory " + dir + " is not a directory";
    return false;
  }
  if (s.st_uid != geteuid() || (s.st_mode & (S_IWGRP | S_IWOTH))) {
    error = "the run directory " + dir + " is not this user's alone; give --run-dir";
    return false;
  }
  return true;
}

bool TakeFreeNode(const std::string& dir, int count, std::optional<HeldNode>& held, std::string& error) {
  held.reset();
  for (int node = 1; node <= count; ++node) {
    std::string path = dir + "/node" + std::to_string(node) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    // For the sysop: which process has the node.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) {
      ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
      (void)written;
    }
    held = HeldNode{node, fd};
    return true;
  }
  return true;
}

}  // namespace launcher
