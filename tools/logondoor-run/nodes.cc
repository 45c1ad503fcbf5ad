#include "tools/logondoor-run/nodes.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace launcher {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int OpenLockFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The address key that a held node's lock file names (its second line).
std::string HolderKey(int fd) {
  char text[256];
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "";
  std::string content(text, static_cast<size_t>(n));
  size_t start = content.find('\n');
  if (start == std::string::npos) return "";
  size_t end = content.find('\n', start + 1);
  if (end == std::string::npos) return "";
  return content.substr(start + 1, end - start - 1);
}

// `path` with its links and dots resolved, as far as it exists; "" when
// not even its parent does.
std::string Resolved(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  char real[PATH_MAX];
  if (realpath(path.c_str(), real)) return real;
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (!realpath(parent.c_str(), real)) return "";
  return std::string(real) + (real[1] ? "/" : "") + path.substr(slash + 1);
}

bool Inside(const std::string& path, const std::string& dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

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

bool PrepareRunDirectory(const std::string& dir, const std::string& home, std::string& error) {
  // Before it is made: nothing of ours lands in the home.
  std::string run_real = Resolved(dir), home_real = Resolved(home);
  if (!run_real.empty() && !home_real.empty() && Inside(run_real, home_real)) {
    error = "the run directory " + dir + " is in the home " + home + ", which guest calls only read; give --run-dir";
    return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat s;
  if (lstat(dir.c_str(), &s) != 0) {
    error = "cannot use the run directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Another user may plant a link where the directory would be made (in
  // /tmp, say); only root can plant one owned by root.
  if (S_ISLNK(s.st_mode) && s.st_uid != 0) {
    error = "the run directory " + dir + " is a link; give a directory";
    return false;
  }
  if (stat(dir.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) {
    error = "the run directory " + dir + " is not a directory";
    return false;
  }
  if (s.st_uid != geteuid()) {
    error = "the run directory " + dir + " belongs to another user; give --run-dir";
    return false;
  }
  if (s.st_mode & (S_IWGRP | S_IWOTH)) {
    error = "the run directory " + dir + " may be written by others; give it mode 0700";
    return false;
  }
  return true;
}

int DefaultPerAddress(int nodes) { return std::max(1, nodes / 4); }

bool TakeFreeNode(const std::string& dir, int count, int per_address, const std::optional<CallerAddress>& caller,
                  std::optional<HeldNode>& held, TurnedAway& why, std::string& error) {
  held.reset();
  why = TurnedAway::kNone;
  // Every call counts and takes under this lock, so what it counted is
  // still so when it takes its node.
  std::string guard_path = dir + "/nodes.lock";
  Fd guard{OpenLockFile(guard_path)};
  if (guard.fd < 0 || flock(guard.fd, LOCK_EX) != 0) {
    error = "cannot lock " + guard_path + ": " + std::strerror(errno);
    return false;
  }
  const std::string key = caller ? caller->key : "";
  int from_caller = 0;
  std::optional<HeldNode> free_node;
  for (int node = 1; node <= count; ++node) {
    std::string path = dir + "/node" + std::to_string(node) + ".lock";
    int fd = OpenLockFile(path);
    if (fd < 0) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      if (free_node) close(free_node->fd);
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (!free_node) free_node = HeldNode{node, fd};
      else close(fd);
      continue;
    }
    if (!key.empty() && HolderKey(fd) == key) ++from_caller;
    close(fd);
  }
  if (!key.empty() && from_caller >= per_address) {
    why = TurnedAway::kAddressFull;
    if (free_node) close(free_node->fd);
    return true;
  }
  if (!free_node) {
    why = TurnedAway::kAllBusy;
    return true;
  }
  // For the sysop, and for the count of the calls after this one: which
  // process has the node, and for whom.
  std::string content = std::to_string(getpid()) + "\n" + (key.empty() ? "-" : key) + "\n" +
                        (caller ? caller->text + " port " + std::to_string(caller->port) : "no address") + "\n";
  if (ftruncate(free_node->fd, 0) == 0) {
    ssize_t written = pwrite(free_node->fd, content.data(), content.size(), 0);
    (void)written;
  }
  held = free_node;
  return true;
}

}  // namespace launcher
