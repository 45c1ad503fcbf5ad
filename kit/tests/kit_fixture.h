// The PC as the kit's tests need it: the console with no renderer, waits that
// take no real time, and the kit's values as a door starts them, with a
// directory of its own as the BBS home.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kit/kit.h"
#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace kit::testing {

inline void StartPcOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  unsetenv("VPC_SCREEN_DUMP");
  static char name[] = "kit_test";
  static char* argv[] = {name, nullptr};
  pc::PcStartup(1, argv);
}

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartPcOnce();
    pc::TextMode(pc::kCO80);
    pc::TextAttr = 7;
    terminal::LocalTerminalStartup();
    KitStateStartup();
    char templ[] = "/tmp/kit_test_XXXXXX";
    home_ = mkdtemp(templ);
    Kit.BbsHomeDir = (home_ + "\\").c_str();
    Kit.AnsiEnabled = true;
    SetDefaultUserColors();
  }
  void TearDown() override { std::system(("rm -rf " + home_).c_str()); }

  void PutFile(const std::string& name, const std::string& bytes) {
    std::ofstream(home_ + "/" + name, std::ios::binary) << bytes;
  }
  template <std::size_t N>
  static std::string Bytes(const Record<N>& record) {
    return std::string(reinterpret_cast<const char*>(record.data()), N);
  }
  // Row y (1-based) of the local screen, as CP437 bytes.
  static std::string ScreenRow(uint8_t y) {
    std::string row;
    for (uint8_t x = 1; x <= 80; ++x) row += static_cast<char>(pc::CellAt(x, y).ch);
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }

  std::string home_;
};

}  // namespace kit::testing
