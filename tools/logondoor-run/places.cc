#include "tools/logondoor-run/places.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace launcher {

std::string ProgramDir() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::string InstalledHome() {
  std::string home = ProgramDir() + "/" + VPC_HOME_FROM_BIN;
  // Messages name the home without the climb from bin/.
  char resolved[PATH_MAX];
  return realpath(home.c_str(), resolved) ? std::string(resolved) : home;
}

}  // namespace launcher
