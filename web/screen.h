// The page's text screen: the cells that the ANSI emulator draws into
// through the console library's calls (web/console.cc), in place of the
// PC's console with its terminal, keyboard and clock.
#pragma once

#include "pc/crt/screen_view.h"

namespace web {

inline constexpr int kScreenStride = 80;

// The screen as it is now.
pc::ScreenView Screen();
// The screen changed since the last call.
bool TakeScreenChanged();
// Mode 3, blank, light grey on black, the cursor at the top left.
void ScreenStartup();

}  // namespace web
