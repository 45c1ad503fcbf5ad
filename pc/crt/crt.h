// The text-mode console library: an 80 x 25 (or 40 x 25) screen of character
// and attribute cells, the current attribute, the cursor, output with wrap
// and scroll, clears, delay and sound, and the keyboard.
//
// The screen is shown on the controlling terminal (VPC_SCREEN=tty) or
// nowhere (none); changes go out in batches, at waits, key polls and the end.
// VPC_SCREEN_DUMP writes the final screen after the exit chain.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

// Text modes of the console library.
inline constexpr uint8_t kBW40 = 0;
inline constexpr uint8_t kCO40 = 1;
inline constexpr uint8_t kBW80 = 2;
inline constexpr uint8_t kCO80 = 3;

// The current attribute, one byte shared with the whole program: bits 0-3
// foreground (bit 3 bright), 4-6 background, bit 7 blink.
extern uint8_t TextAttr;
// Exists for the programs that set it; output looks the same either way.
extern bool DirectVideo;

struct ScreenCell {
  uint8_t ch;
  uint8_t attr;
};

uint8_t ScreenCols();   // 80 or 40
uint8_t ScreenRows();   // 25
ScreenCell CellAt(uint8_t x, uint8_t y);   // 1-based; a blank outside

// The console's cursor and change marks, here so that WhereX, WhereY and
// GotoXY below are inlined: the ANSI emulator reads and moves the cursor at
// every escape sequence, a few bytes apart in art, and a call into this
// library for each was a tenth of its time on such art. Only this library
// and those three functions touch it.
namespace crt_detail {
inline constexpr int kRows = 25;
struct Console {
  int x, y;        // the cursor, 0-based
  int cols;        // 80 or 40
  bool dirty;      // changed since the terminal was last drawn
  int key_misses;  // empty key polls in a row; a change starts them again
};
extern Console console;
}  // namespace crt_detail

// Cursor, 1-based, column first. A move outside the screen is ignored.
inline uint8_t WhereX() { return static_cast<uint8_t>(crt_detail::console.x + 1); }
inline uint8_t WhereY() { return static_cast<uint8_t>(crt_detail::console.y + 1); }
inline void GotoXY(uint8_t x, uint8_t y) {
  crt_detail::Console& c = crt_detail::console;
  if (x < 1 || x > c.cols || y < 1 || y > crt_detail::kRows) return;
  c.x = x - 1;
  c.y = y - 1;
  c.dirty = true;
  c.key_misses = 0;
}

void TextMode(uint8_t mode);
// The same mode set where it only undoes a graphics mode: the terminal
// showed that mode only if it drew the picture, and drawing it took the
// terminal already, so this alone does not take it (an intro in a window,
// or shown nowhere, leaves the terminal's lines as they were).
void TextModeAfterGraphics(uint8_t mode);
uint8_t LastMode();
void TextColor(uint8_t colour);
void TextBackground(uint8_t colour);

// Writes bytes at the cursor in TextAttr, with wrap and scroll (the new row
// in TextAttr). CR goes to column 1, LF one row down, BS one column left (not
// past column 1, erasing nothing), BEL beeps; every other byte is its CP437
// glyph.
void ConsoleWrite(std::string_view bytes);
void ConsoleWrite(uint8_t byte);
// As ConsoleWrite, up to the first byte below 32 whose bit is set in
// `stop` (bit b for byte b); returns how many bytes it wrote.
std::size_t ConsoleWriteUpTo(std::string_view bytes, uint32_t stop);

// The program's plain text output (the language's Write and WriteLn to
// standard output): as ConsoleWrite, and with VPC_SCREEN=none also copied to
// standard error so that messages reach the BBS's log.
void Out(std::string_view text);
void OutLn(std::string_view text = {});

void ClrScr();
void ClrEol();

void Delay(uint16_t ms);
void Sound(uint16_t hz);
void NoSound();
// The tone the speaker plays now, 0 when it is silent.
uint16_t SoundHz();

// The keyboard: KeyPressed tells whether a key waits without taking it;
// ReadKey waits for one and takes it. An extended key reads as 0 and then
// its scan code.
bool KeyPressed();
uint8_t ReadKey();

// The hardware cursor's shape (INT 10h AH = 01h): CH bit 5 hides it.
void SetCursorType(uint8_t start_line, uint8_t end_line);
bool CursorVisible();

// The screen is shown on a terminal (VPC_SCREEN resolved to tty and the
// terminal still there). The terminal is drawn on from the program's first
// write, clear or mode set; until then it keeps the lines it had.
bool ScreenShown();

// Sends pending changes to the terminal now.
void FlushScreen();

// The program ends without having shown anything (a tool that found
// nothing to show): the terminal is given back as it was, untouched, and
// no dump is written.
void LeaveScreenAsItWas();

// A line for standard error that must not land on the screen that the
// terminal shows: written at once when there is none, else when the
// terminal has been given back at the end.
void SayAfterScreen(std::string_view line);

// Text that the program shows on its screen and that belongs in the BBS's
// log too (a run-time error's report): copied to standard error as the
// plain output is, in UTF-8, unless standard error is the caller's own
// connection or the terminal the screen is shown on, which has it already.
void CopyToLog(std::string_view text);

// While a graphics mode is shown on the console's terminal the console does
// not draw (holding it takes the terminal over); when it is let go, the
// whole text screen is drawn again.
void HoldScreen(bool held);
// The terminal the console is shown on, or -1.
int ScreenFd();
// The console draws on the terminal that standard error goes to: a line
// written to standard error now would land on the PC's screen.
bool ScreenDrawnOnStderr();

void CrtStartup();

}  // namespace pc
