#include "kit/console.h"

#include "comm/port.h"
#include "kit/colour_codes.h"
#include "kit/macros.h"
#include "kit/startup.h"
#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "terminal/local_terminal.h"

namespace kit {

namespace {

using pc::Str255;

constexpr char kBell = 7;

bool Holds(const Str255& text, char c) { return text.view().find(c) != std::string_view::npos; }

void Write(Str255 text, bool line_end) {
  CheckCarrier();
  if (Kit.PipeCodesOn && Holds(text, '|')) TranslatePipeCodes(text);
  if (Kit.MacrosOn && Holds(text, '@')) ExpandMacros(text);
  if (Kit.AtCodesOn && Holds(text, '@')) TranslateAtCodes(text);
  // Within 255 characters: a line of 254 keeps only its CR, one of 255
  // neither.
  if (line_end) text += "\r\n";
  if (!Kit.LocalMode) {
    for (char c : text.view()) SendByte(static_cast<uint8_t>(c));
  }
  if (Kit.QuietMode) {
    Str255 quiet;
    for (char c : text.view()) {
      if (c != kBell) quiet += c;
    }
    text = quiet;
  }
  terminal::WriteLocal(text);
}

}  // namespace

void CheckCarrier() {
  if (Kit.CarrierWatch && Kit.KitPort && !comm::CarrierDetect(Kit.KitPort)) {
    pc::OutLn("No carrier..., Exiting with error level 99.");
    pc::Halt(99);
  }
}

void WriteLine(Str255 text) { Write(text, true); }
void WriteText(Str255 text) { Write(text, false); }
void NewLine() { WriteText("\r\n"); }

void SendByte(uint8_t byte) {
  // Once the port is closed at exit nothing more is sent.
  if (!Kit.KitPort) return;
  while (!comm::DeviceLayer.CanPut(Kit.KitPort)) {
    GiveTimeSlice();
    // A slow line is no fault, but a caller who has gone will never make
    // room: without this the node would hang until the sysop noticed.
    CheckCarrier();
  }
  comm::DeviceLayer.PutChar(Kit.KitPort, byte);
}

void GiveTimeSlice() {
  pc::Registers regs;
  regs.ax = 0x1000;
  pc::Intr(0x15, regs);
  regs = pc::Registers{};
  regs.ax = 0x1680;
  pc::Intr(0x2F, regs);
}

void SetColor(uint8_t foreground, uint8_t background) {
  if (!Kit.AnsiEnabled) return;
  WriteText(terminal::ColourText(foreground) + terminal::BackgroundText(background, true) + "m");
}

void CursorTo(uint8_t column, uint8_t row) {
  WriteText(Str255("\x1b[") + terminal::NumberText(row, 0) + ";" + terminal::NumberText(column, 0) + "H");
}

void ClearScreen() {
  if (!Kit.LocalMode) {
    for (char c : ClearScreenSeq) SendByte(static_cast<uint8_t>(c));
  }
  pc::ClrScr();
}

bool KeyWaiting() {
  if (pc::KeyPressed()) return true;
  return !Kit.LocalMode && Kit.KitPort && comm::DeviceLayer.CharReady(Kit.KitPort);
}

int16_t MinutesLeftAt(int16_t limit, uint16_t start_hour, uint16_t start_minute, uint16_t hour,
                      uint16_t minute) {
  // A clock earlier than the start means the call has run past midnight,
  // whatever hour it started in.
  int32_t now = hour * 60 + minute;
  if (now < start_hour * 60 + start_minute) now += 24 * 60;
  const int32_t left = limit + start_minute - now % 60 - (now / 60 - start_hour) * 60;
  return static_cast<int16_t>(static_cast<uint16_t>(left & 0xFFFF));
}

int16_t MinutesLeft() {
  uint8_t hour, minute, second, hundredths;
  pc::GetTime(hour, minute, second, hundredths);
  return MinutesLeftAt(Kit.TimeLimit, Kit.StartHour, Kit.StartMinute, hour, minute);
}

}  // namespace kit
