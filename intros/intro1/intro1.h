// The first intro: a noise field and big text built off-screen in mode 13h,
// then a one-line scroller until Esc.
#pragma once

namespace intro1 {

// The program after the PC's start-up: checks for a VGA, runs the effect
// and ends the program (error level 0 after Esc, 1 without a VGA or without
// memory for the picture).
[[noreturn]] void RunIntro();

}  // namespace intro1
