// LocalTerminal: shows on the PC's own text screen what the caller's ANSI
// terminal shows, and builds the ANSI, number, date and time texts that the
// door sends.
//
// The emulator is a byte-at-a-time state machine whose state lives here at
// module level, so a sequence split across two writes is still understood.
// It knows a small fixed set of sequences; any other is shown as text, less
// its ESC. It draws through the console library (pc/crt). WriteLocal takes
// a sequence that lies whole in its text in one pass, and leaves the state
// exactly as the byte-at-a-time machine would.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/rt/str.h"

namespace terminal {

using pc::Str255;

// ---- The emulator ----------------------------------------------------------

enum class ParserPhase : uint8_t {
  Ground,     // ordinary text
  Escape,     // ESC seen
  Bracket,    // ESC "[" seen, nothing after it yet
  Separator,  // the last byte was ";"
  Number,     // the last byte was a digit
};

inline constexpr int kMaxParams = 5;
inline constexpr int kMaxParamDigits = 5;
inline constexpr int kMaxPendingBytes = 10;

extern ParserPhase ParserState;
// The bytes of the sequence under way after its ESC ("[" and what follows),
// at most ten; later bytes are still interpreted but not kept.
extern pc::StrN<kMaxPendingBytes> PendingBytes;
// Parameter i (1 to 5) lives at index i - 1. Each is read as its digits
// arrive: the digits kept (a sixth and later are dropped) and the number
// they make, modulo 2^16 as the signed 16-bit value it becomes. A
// parameter without digits counts as 1.
extern std::array<uint8_t, kMaxParams> ParamDigits;
extern std::array<uint16_t, kMaxParams> ParamNumber;
extern uint8_t ParamCount;  // the parameter being collected, from 1

extern bool ReverseOn;
extern bool BoldOn;
extern bool BlinkOn;
extern uint8_t SavedX;
extern uint8_t SavedY;
// The screen that the erase sequences clear.
extern int16_t ScreenWidth;
extern int16_t ScreenHeight;

// Fixed in the door; kept as settings so that the other behaviour is there
// for a program that wants it.
extern bool IgnoreModeChange;   // on: ESC [ ... h / l do nothing
extern bool EraseDefaultZero;   // on: J and K without a parameter act as 0, else as 2
extern bool ReverseDropsBlink;  // on: applying reverse video clears the blink bit
extern bool HoldAtRightEdge;    // on: writing in the last column keeps the cursor there

// Does what handing every byte of `text` to PutLocalChar, first to last,
// does.
void WriteLocal(const Str255& text);
void PutLocalChar(uint8_t byte);
// Empties the sequence under way and returns to Ground; the rendition, the
// saved position and the settings stay.
void ResetParser();

// Cursor moves and blanking on the console, 1-based, column first.
void MoveCursor(int16_t x, int16_t y);
void ClearSpan(int16_t from, int16_t to);
void ClearArea(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void RingBell();

// ---- Text builders ---------------------------------------------------------

// The ANSI colour digit of PC colour i (0 to 7) is AnsiDigit[i].
inline constexpr std::string_view AnsiDigit = "04261537";
// Indexed by the DOS weekday, 0 = Sunday.
inline constexpr std::array<std::string_view, 7> WeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Indexed 1 to 12; index 0 is empty.
inline constexpr std::array<std::string_view, 13> MonthNames = {
    "",     "January", "February", "March",     "April",   "May",      "June",
    "July", "August",  "September", "October", "November", "December"};

// ESC "[" and the parameters of a PC colour (0 to 15, 128 to 143 blinking),
// without the final "m".
Str255 ColourText(uint8_t colour);
// The background parameter of PC colour 0 to 7: ";4n" after a ColourText
// (continued), else ESC "[4n". No final "m".
Str255 BackgroundText(uint8_t colour, bool continued);

Str255 NumberText(int32_t value, uint8_t width);
Str255 TwoDigits(uint16_t value);
int16_t TextToNumber(const Str255& text);

// From the DOS clock at the moment of the call; the style letter is matched
// regardless of case.
Str255 TimeText(char style);
Str255 DateText(char style);

Str255 LeftPart(const Str255& text, uint8_t n);
Str255 UpperText(const Str255& text);

bool FileExists(const Str255& name);
void SetShareMode(bool others_may_read, bool others_may_write);

// The last visible cursor shape set ("B", "H" or "U", in the case given).
extern char CursorShape;
void SetCursorShape(char letter);
void HideCursor();
void RestoreCursor();
void Pause(uint16_t milliseconds);

// Sets every value of the module to its starting value.
void LocalTerminalStartup();

}  // namespace terminal
