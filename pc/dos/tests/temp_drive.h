// A temporary host directory mapped as drive C: for the DOS tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/dos/dos.h"

namespace pc {

class TempDrive {
 public:
  TempDrive() {
    char pattern[] = "/tmp/dos_drive_XXXXXX";
    base_ = mkdtemp(pattern);
    root_ = base_ / "drive";
    outside_ = base_ / "outside";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(outside_);
    setenv("VPC_DRIVE_C", root_.c_str(), 1);
  }
  ~TempDrive() {
    unsetenv("VPC_DRIVE_C");
    std::filesystem::remove_all(base_);
  }

  // Starts DOS with this drive mapped (and whatever else the environment says).
  void Start() {
    static char arg0[] = "test";
    static char* argv[] = {arg0, nullptr};
    DosStartup(1, argv);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& outside() const { return outside_; }

  void Put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Get(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void MakeReadOnly(const std::filesystem::path& path) { chmod(path.c_str(), 0444); }

 private:
  std::filesystem::path base_, root_, outside_;
};

}  // namespace pc
