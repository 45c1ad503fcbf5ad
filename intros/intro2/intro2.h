// The second intro: mode 13h unchained into 320 x 400, a blue wave on the
// even scan lines and dotted text on the odd ones, until Esc.
#pragma once

namespace intro2 {

// The program after the PC's start-up: checks for a VGA, runs the effect
// and ends the program (error level 0 after Esc, 1 without a VGA).
[[noreturn]] void RunIntro();

}  // namespace intro2
