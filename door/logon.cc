#include "door/logon.h"

#include "kit/kit.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "pc/rt/files.h"
#include "pc/rt/rt.h"
#include "terminal/local_terminal.h"

namespace door {

kit::BbsConfig LogonConfig;
pc::Str255 NodeText;
pc::Str255 SpeedText;

namespace {

using pc::Str255;
using terminal::NumberText;
using terminal::TwoDigits;

constexpr uint16_t kDotMs = 100;
constexpr uint16_t kBannerMs = 1000;
constexpr uint16_t kBlinkMs = 100;

struct SpeedFix {
  std::string_view read;
  std::string_view shown;
};
// The configuration keeps a speed in a 16-bit word, so the fast ones lose
// their last digit there.
constexpr std::array<SpeedFix, 6> kSpeedFixes = {{{"1440", "14400"},
                                                 {"1920", "19200"},
                                                 {"2880", "28800"},
                                                 {"3840", "38400"},
                                                 {"5760", "57600"},
                                                 {"1152", "115200"}}};

// The show's date and time, read once at its start.
struct ShowTime {
  Str255 day, month, year, hour, minute, second;
};

ShowTime ReadShowTime() {
  uint16_t year;
  uint8_t month, day, weekday, hour, minute, second, hundredths;
  pc::GetDate(year, month, day, weekday);
  pc::GetTime(hour, minute, second, hundredths);
  return {TwoDigits(day), TwoDigits(month), NumberText(year, 0),
          TwoDigits(hour), TwoDigits(minute), TwoDigits(second)};
}

// Nothing in the system counts anything into this place of the screen; it
// has always shown 0.
constexpr uint16_t kRow15Value = 0;

}  // namespace

void RunLogonDoor() {
  terminal::HideCursor();
  kit::KitStartup();
  kit::Kit.AnsiEnabled = true;
  pc::ClrScr();
  NodeText = NumberText(kit::Kit.NodeNumber, 0);
  LoadDoorConfig();
  PlayLogon();
  terminal::RestoreCursor();
  pc::Halt(0);
}

void LoadDoorConfig() {
  pc::TypedFile file;
  // The home ends in its backslash, so the name holds two in a row, which
  // DOS reads as one; an empty home is the current directory, as for the
  // kit, not the root of the drive.
  const Str255 separator = kit::Kit.BbsHomeDir.empty() ? "" : "\\";
  pc::Assign(file, (kit::Kit.BbsHomeDir + separator + "Corvane.cf" + NodeText).view());
  pc::Reset(file, kit::BbsConfig::kSize, pc::IoCheck::Off);
  if (pc::IoResult() != 0) {
    const Str255 name = kit::Kit.BbsHomeDir + "CORVANE.CF" + NodeText;
    // The screen says "not found" whatever the cause; the log gets the cause.
    const std::string why = pc::DosOpenFailure();
    FileNotFound(name, why);
  }
  // Of several records the last one counts.
  while (!pc::Eof(file)) pc::Read(file, LogonConfig.Bytes);
  pc::Close(file);
}

void PlayLogon() {
  const ShowTime t = ReadShowTime();
  kit::WriteLine(t.day + "-" + t.month + "-" + t.year + " (" + t.hour + ":" + t.minute + "." + t.second + ")");
  SpeedText = NumberText(LogonConfig.ModemSpeed(), 0);
  FixSpeedText();
  kit::WriteLine(Str255("Connecting Speed: ") + SpeedText);
  kit::NewLine();
  kit::WriteLine(Str255("Connecting to ") + LogonConfig.BoardName() + ", please Wait");
  for (int i = 0; i < 5; ++i) {
    // The dots are the local screen's alone.
    pc::Out(".");
    terminal::Pause(kDotMs);
  }
  kit::NewLine();
  kit::NewLine();
  kit::WriteText("\a");
  kit::WriteLine(LogonConfig.BoardName());
  kit::WriteText(Str255("Corvane (R) ") + NumberText(LogonConfig.BannerNumber(), 0) + " - Node " + NodeText);
  terminal::Pause(kBannerMs);
  // The caller's screen is not cleared: the logon screen draws over it.
  pc::ClrScr();
  ShowAnsiFile(LogonScreenName);
  BlinkAt(t.day + "-" + t.month + "-" + t.year + " / " + t.hour + ":" + t.minute + "." + t.second, 26, 9);
  BlinkAt(LogonConfig.BoardName(), 26, 10);
  BlinkAt(SpeedText, 26, 12);
  BlinkAt("TRUE", 26, 13);
  BlinkAt(LogonConfig.StatusFlag() == 1 ? "TRUE" : "FALSE", 26, 14);
  BlinkAt(NumberText(kRow15Value, 0), 26, 15);
  BlinkAt("GO!", 31, 17);
  do {
    BlinkAt("-pReSs AnY kEy-", 1, 24);
  } while (!kit::KeyWaiting());
}

void ShowAnsiFile(const Str255& name) {
  pc::TextFile file;
  pc::Assign(file, name.view());
  pc::Reset(file);
  Str255 line;
  while (!pc::Eof(file)) {
    pc::ReadLn(file, line);
    kit::WriteText(line);
    kit::WriteLine("");
  }
  pc::Close(file);
}

void BlinkAt(const Str255& text, uint8_t column, uint8_t row) {
  for (auto colour = BlinkColors.rbegin(); colour != BlinkColors.rend(); ++colour) {
    kit::CursorTo(column, row);
    kit::SetColor(*colour, 0);
    kit::WriteText(text);
    terminal::Pause(kBlinkMs);
  }
}

void FixSpeedText() {
  for (const SpeedFix& fix : kSpeedFixes) {
    if (SpeedText == fix.read) {
      SpeedText = fix.shown;
      return;
    }
  }
}

void FileNotFound(const Str255& name, std::string_view why) {
  pc::ClrScr();
  pc::OutLn("(Velkade)");
  pc::OutLn();
  pc::OutLn();
  pc::TextColor(4);
  pc::OutLn(Str255("  \xFE ERROR 002: FiLE ") + name + " NOT FOUND");
  if (!why.empty()) pc::SayAfterScreen(name.str() + ": " + std::string(why));
  pc::Halt(1);
}

void LogonStartup() {
  LogonConfig = kit::BbsConfig{};
  NodeText = "";
  SpeedText = "";
}

}  // namespace door
