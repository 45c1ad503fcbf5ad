// Any DOS name, however malformed, with or without a drive and with the
// current directory on the drive or off it: no crash, and a name that opens
// is a file on the drive (or the null device), whatever symlinks and ".."
// its path passes.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/dos/dos.h"

namespace {
std::string g_root;
std::filesystem::path g_base;
std::string g_inside, g_outside;
void RemoveDrive() { std::filesystem::remove_all(g_base); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/dos_fuzz_XXXXXX";
  std::filesystem::path base = mkdtemp(pattern);
  std::filesystem::create_directories(base / "drive" / "BBS" / "Sub");
  std::filesystem::create_directories(base / "outside");
  std::ofstream(base / "drive" / "BBS" / "Corvane.cf1") << "config";
  std::filesystem::create_directory_symlink(base / "outside", base / "drive" / "BBS" / "Out");
  std::filesystem::create_directory_symlink("..", base / "drive" / "BBS" / "Up");
  g_root = (base / "drive").string();
  g_inside = (base / "drive" / "BBS" / "Sub").string();
  g_outside = (base / "outside").string();
  g_base = base;
  std::atexit(RemoveDrive);
  setenv("VPC_DRIVE_C", g_root.c_str(), 1);
  static char arg0[] = "name_fuzz";
  static char* argv[] = {arg0, nullptr};
  pc::DosStartup(1, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the drive prefix and the current directory.
  uint8_t how = data[0];
  if (chdir((how & 2) ? g_outside.c_str() : g_inside.c_str()) != 0) std::abort();
  std::string name = ((how & 1) ? "C:" : "") + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  pc::GetFileAttr(name);
  pc::DosResult<int> opened = pc::DosOpen(name, pc::kAccessRead | pc::kShareDenyNone);
  if (!opened.ok()) return 0;
  pc::DosClose(opened.value);
  pc::DosResult<std::string> host = pc::HostPath(name);
  if (host.error == pc::kDosAccessDenied) return 0;  // a device: no host file
  char real[PATH_MAX];
  if (!host.ok() || realpath(host.value.c_str(), real) == nullptr ||
      std::string(real).rfind(g_root + "/", 0) != 0) {
    std::fprintf(stderr, "opened off the drive: %s\n", host.value.c_str());
    std::abort();
  }
  return 0;
}
