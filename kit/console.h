// The dual console: every text goes byte by byte to the caller, unless the
// call is local, and through the local ANSI emulator to the PC's screen,
// after the colour-code and macro passes. Input is polled on both sides.
#pragma once

#include <cstdint>

#include "pc/rt/str.h"

namespace kit {

// Sent by ClearScreen; the local screen is cleared by the console library.
inline constexpr std::string_view ClearScreenSeq = "\x1b[2J";

void WriteLine(pc::Str255 text);
void WriteText(pc::Str255 text);
void NewLine();
void SendByte(uint8_t byte);
void GiveTimeSlice();
void SetColor(uint8_t foreground, uint8_t background);
void CursorTo(uint8_t column, uint8_t row);
void ClearScreen();
bool KeyWaiting();
int16_t MinutesLeft();

// With CarrierWatch on and the caller gone: the lost-carrier message on the
// local screen and error level 99.
void CheckCarrier();

// The minutes left of a call of `limit` minutes that started at
// `start_hour`:`start_minute`, at `hour`:`minute`.
int16_t MinutesLeftAt(int16_t limit, uint16_t start_hour, uint16_t start_minute, uint16_t hour,
                      uint16_t minute);

}  // namespace kit
