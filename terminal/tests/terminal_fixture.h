// The PC as the terminal's tests need it: the console with no renderer and
// waits that take no real time, started once per process.
#pragma once

#include <cstdlib>

#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace terminal::testing {

inline void StartPcOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  unsetenv("VPC_SCREEN_DUMP");
  static char name[] = "terminal_test";
  static char* argv[] = {name, nullptr};
  pc::PcStartup(1, argv);
}

// A clean 80 x 25 screen in light grey on black, the cursor at 1, 1, and
// the module as the door starts it.
inline void FreshTerminal() {
  StartPcOnce();
  if (pc::LastMode() != pc::kCO80 || pc::ScreenCols() != 80) pc::TextMode(pc::kCO80);
  pc::TextAttr = 7;
  pc::ClrScr();
  LocalTerminalStartup();
}

}  // namespace terminal::testing
