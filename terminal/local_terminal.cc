#include "terminal/local_terminal.h"

#include <charconv>

#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "pc/rt/rt.h"

namespace terminal {

ParserPhase ParserState;
pc::StrN<kMaxPendingBytes> PendingBytes;
std::array<pc::StrN<kMaxParamDigits>, kMaxParams> ParamText;
std::array<int16_t, kMaxParams> ParamValue;
std::array<bool, kMaxParams> ParamDefaulted;
uint8_t ParamCount;
bool ReverseOn;
bool BoldOn;
bool BlinkOn;
uint8_t SavedX;
uint8_t SavedY;
int16_t ScreenWidth;
int16_t ScreenHeight;
bool IgnoreModeChange;
bool EraseDefaultZero;
bool ReverseDropsBlink;
bool HoldAtRightEdge;
char CursorShape;

namespace {

constexpr uint8_t kBel = 7;
constexpr uint8_t kLf = 10;
constexpr uint8_t kFf = 12;
constexpr uint8_t kCr = 13;
constexpr uint8_t kEsc = 27;

constexpr uint8_t kAttrForeground = 0x0F;
constexpr uint8_t kAttrBright = 0x08;
constexpr uint8_t kAttrBackground = 0xF0;
constexpr uint8_t kAttrBlink = 0x80;
constexpr uint8_t kAttrLightGrey = 0x07;

// The bytes that text in Ground does not simply hand to the console.
constexpr uint32_t kGroundControls = (1u << kBel) | (1u << kLf) | (1u << kFf) | (1u << kEsc);
constexpr bool IsGroundControl(uint8_t b) { return b < 32 && ((kGroundControls >> b) & 1u); }

// The ANSI-to-PC colour table is its own inverse, so the builders' table
// read the other way round serves the emulator too.
uint8_t PcColourOfAnsi(int n) { return static_cast<uint8_t>(AnsiDigit[n] - '0'); }

uint8_t SwapHalves(uint8_t attr) { return static_cast<uint8_t>((attr << 4) | (attr >> 4)); }

// One byte onto a counted string that has room for it; the string's own
// append goes through a general copy, too slow for every byte of a sequence.
template <std::size_t N>
void AppendByte(pc::StrN<N>& text, uint8_t byte) {
  const std::size_t n = text.size() + 1;
  text.SetLength(n);
  text.At(n) = static_cast<char>(byte);
}

int16_t Int16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

void WriteSpaces(int count) {
  static constexpr std::string_view kSpaces =
      "                                                                                ";
  while (count > 0) {
    int piece = std::min<int>(count, kSpaces.size());
    pc::ConsoleWrite(kSpaces.substr(0, piece));
    count -= piece;
  }
}

void Flush() {
  pc::ConsoleWrite(PendingBytes.view());
  ResetParser();
}

void PutGround(uint8_t b) {
  switch (b) {
    case kEsc:
      ParserState = ParserPhase::Escape;
      break;
    case kLf: {
      // A scroll fills the new row in the current attribute; a black
      // background there keeps a coloured bar from running down the screen.
      uint8_t saved = pc::TextAttr;
      pc::TextAttr = saved & kAttrForeground;
      pc::ConsoleWrite(kLf);
      pc::TextAttr = saved;
      break;
    }
    case kFf:
      pc::ClrScr();
      break;
    case kBel:
      RingBell();
      break;
    default: {
      bool hold = HoldAtRightEdge && b != kCr && pc::WhereX() == ScreenWidth;
      pc::ConsoleWrite(b);
      if (hold) MoveCursor(ScreenWidth, Int16(pc::WhereY() - 1));
      break;
    }
  }
  PendingBytes.SetLength(0);
}

void ReadParameters(uint8_t final_byte) {
  for (int i = 0; i < kMaxParams; ++i) {
    const auto& text = ParamText[i];
    ParamDefaulted[i] = text.empty();
    int value = 1;
    if (!text.empty()) {
      value = 0;
      for (std::size_t k = 1; k <= text.size(); ++k) value = value * 10 + (text[k] - '0');
    }
    ParamValue[i] = Int16(value);
  }
  if (ParamDefaulted[0] && (final_byte == 'J' || final_byte == 'K')) {
    ParamValue[0] = EraseDefaultZero ? 0 : 2;
  }
  if (ParamValue[0] == 0 && (final_byte == 'A' || final_byte == 'B' || final_byte == 'C' ||
                             final_byte == 'D')) {
    ParamValue[0] = 1;
  }
}

void ApplyRendition(int16_t v) {
  uint8_t a = pc::TextAttr;
  if (ReverseOn) a = SwapHalves(a);
  uint8_t fg = a & kAttrForeground;
  uint8_t bg = a & kAttrBackground;
  if (v == 0) {
    a = kAttrLightGrey;
    ReverseOn = BoldOn = BlinkOn = false;
  } else if (v == 1 || v == 4) {
    BoldOn = true;
  } else if (v == 5 || v == 6) {
    BlinkOn = true;
  } else if (v == 7) {
    ReverseOn = true;
  } else if (v == 8) {
    a = 0;
  } else if (v == 27) {
    ReverseOn = false;
  } else if (v >= 30 && v <= 37) {
    a = bg | PcColourOfAnsi(v - 30);
  } else if (v >= 40 && v <= 47) {
    a = static_cast<uint8_t>(fg | (PcColourOfAnsi(v - 40) << 4));
  }
  if (ReverseOn) {
    a = SwapHalves(a);
    if (ReverseDropsBlink) a &= static_cast<uint8_t>(~kAttrBlink);
  }
  if (BoldOn) a |= kAttrBright;
  if (BlinkOn) a |= kAttrBlink;
  pc::TextAttr = a;
}

// A final byte without a meaning: the sequence is shown, less its ESC.
void ShowSequence() {
  std::string_view bytes = PendingBytes.view();
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b != kFf && b != kBel) continue;
    pc::ConsoleWrite(bytes.substr(start, i - start));
    if (b == kFf) {
      pc::ClrScr();
    } else {
      RingBell();
    }
    start = i + 1;
  }
  pc::ConsoleWrite(bytes.substr(start));
}

void RunSequence(uint8_t f) {
  ReadParameters(f);
  const int p1 = ParamValue[0];
  const int p2 = ParamValue[1];
  const int column = pc::WhereX();
  const int row = pc::WhereY();
  switch (f) {
    case 'H':
    case 'f':
      MoveCursor(Int16(p2), Int16(p1));
      break;
    case 'A':
      MoveCursor(Int16(column), Int16(row - p1));
      break;
    case 'B':
      MoveCursor(Int16(column), Int16(row + p1));
      break;
    case 'C':
      MoveCursor(Int16(column + p1), Int16(row));
      break;
    case 'D':
      MoveCursor(Int16(column - p1), Int16(row));
      break;
    case 'J':
      if (p1 == 0) {
        ClearArea(Int16(column), Int16(row), ScreenWidth, ScreenHeight);
      } else if (p1 == 1) {
        ClearArea(1, 1, Int16(column), Int16(row));
      } else if (p1 == 2) {
        pc::ClrScr();
      }
      break;
    case 'K':
      if (p1 == 0) {
        pc::ClrEol();
      } else if (p1 == 1) {
        ClearArea(1, Int16(row), Int16(column), Int16(row));
      } else if (p1 == 2) {
        ClearArea(1, Int16(row), ScreenWidth, Int16(row));
      }
      break;
    case 'h':
    case 'l':
      if (!IgnoreModeChange && p1 >= pc::kBW40 && p1 <= pc::kCO80) {
        pc::TextMode(static_cast<uint8_t>(p1));
        ScreenWidth = p1 <= pc::kCO40 ? 40 : 80;
      }
      break;
    case 'm':
      for (int i = 0; i < ParamCount; ++i) ApplyRendition(ParamValue[i]);
      break;
    case 's':
      SavedX = pc::WhereX();
      SavedY = pc::WhereY();
      break;
    case 'u':
      pc::GotoXY(SavedX, SavedY);
      break;
    default:
      ShowSequence();
      break;
  }
}

void PutInSequence(uint8_t b) {
  if (b >= '0' && b <= '9') {
    auto& text = ParamText[ParamCount - 1];
    if (text.size() < kMaxParamDigits) AppendByte(text, b);
    ParserState = ParserPhase::Number;
  } else if (b == '=' || b == '?') {
    // Private-mode marks: skipped, so ESC [ ? 7 h is a mode change.
  } else if (b == ';') {
    if (ParserState == ParserPhase::Separator) {
      Flush();
      return;
    }
    ParserState = ParserPhase::Separator;
    if (++ParamCount > kMaxParams) Flush();
  } else {
    RunSequence(b);
    ResetParser();
  }
}

}  // namespace

void ResetParser() {
  PendingBytes.SetLength(0);
  for (auto& text : ParamText) text.SetLength(0);
  ParamDefaulted.fill(false);
  ParamCount = 1;
  ParserState = ParserPhase::Ground;
}

void PutLocalChar(uint8_t byte) {
  if (PendingBytes.size() < kMaxPendingBytes) AppendByte(PendingBytes, byte);
  switch (ParserState) {
    case ParserPhase::Ground:
      PutGround(byte);
      break;
    case ParserPhase::Escape:
      if (byte == '[') {
        ParserState = ParserPhase::Bracket;
      } else {
        Flush();
      }
      break;
    case ParserPhase::Bracket:
    case ParserPhase::Separator:
    case ParserPhase::Number:
      PutInSequence(byte);
      break;
  }
}

void WriteLocal(const Str255& text) {
  const std::string_view bytes = text.view();
  std::size_t i = 0;
  while (i < bytes.size()) {
    // A run of plain text in Ground goes to the console in one call: byte by
    // byte it would do the same, as PendingBytes stays empty in Ground.
    if (ParserState == ParserPhase::Ground && !HoldAtRightEdge) {
      std::size_t end = i;
      while (end < bytes.size() && !IsGroundControl(static_cast<uint8_t>(bytes[end]))) ++end;
      if (end > i) {
        pc::ConsoleWrite(bytes.substr(i, end - i));
        i = end;
        continue;
      }
    }
    PutLocalChar(static_cast<uint8_t>(bytes[i++]));
  }
}

void MoveCursor(int16_t x, int16_t y) {
  if (x < 1) x = 1;
  if (y < 1) y = 1;
  pc::GotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

void ClearSpan(int16_t from, int16_t to) {
  pc::GotoXY(static_cast<uint8_t>(from), pc::WhereY());
  if (to == ScreenWidth) {
    pc::ClrEol();
  } else if (to >= from) {
    WriteSpaces(to - from + 1);
  }
}

void ClearArea(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  const uint8_t saved_x = pc::WhereX();
  const uint8_t saved_y = pc::WhereY();
  pc::GotoXY(static_cast<uint8_t>(x1), static_cast<uint8_t>(y1));
  if (y1 == y2) {
    ClearSpan(x1, x2);
  } else {
    ClearSpan(x1, ScreenWidth);
    for (int y = y1 + 1; y <= y2 - 1; ++y) {
      pc::GotoXY(1, static_cast<uint8_t>(y));
      ClearSpan(1, ScreenWidth);
    }
    pc::GotoXY(1, static_cast<uint8_t>(y2));
    ClearSpan(1, x2);
  }
  pc::GotoXY(saved_x, saved_y);
}

void RingBell() {
  pc::Sound(400);
  pc::Delay(150);
  pc::Sound(300);
  pc::Delay(100);
  pc::NoSound();
}

// ---- Text builders ---------------------------------------------------------

namespace {

constexpr char kEscChar = static_cast<char>(kEsc);

Str255 Digits(int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Str255(std::string_view(buffer, result.ptr - buffer));
}

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

Str255 ColourText(uint8_t colour) {
  Str255 text;
  text += kEscChar;
  text += '[';
  if (colour >= 128) {
    text += "5;";
    colour -= 128;
  } else {
    text += "0;";
  }
  if (colour >= 8) {
    text += "1;";
    colour -= 8;
  }
  text += '3';
  // A colour outside the documented ranges would index past the table.
  text += AnsiDigit[colour & 7];
  return text;
}

Str255 BackgroundText(uint8_t colour, bool continued) {
  Str255 text;
  if (continued) {
    text += ';';
  } else {
    text += kEscChar;
    text += '[';
  }
  text += '4';
  text += AnsiDigit[colour & 7];
  return text;
}

Str255 NumberText(int32_t value, uint8_t width) {
  Str255 digits = Digits(value);
  Str255 text;
  for (std::size_t n = digits.size(); n < width; ++n) text += ' ';
  text += digits;
  return text;
}

Str255 TwoDigits(uint16_t value) {
  Str255 text;
  if (value < 10) text += '0';
  text += Digits(value);
  return text;
}

int16_t TextToNumber(const Str255& text) {
  std::string_view s = text.view();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == s.size()) return 0;
  // Arithmetic modulo 2^16 gives the value read cut to 16 bits, whatever
  // its length.
  uint16_t value = 0;
  for (; i < s.size(); ++i) {
    char c = UpperLetter(s[i]);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = static_cast<uint16_t>(value * base + digit);
  }
  if (negative) value = static_cast<uint16_t>(-value);
  return static_cast<int16_t>(value);
}

Str255 TimeText(char style) {
  uint8_t hour, minute, second, hundredths;
  pc::GetTime(hour, minute, second, hundredths);
  Str255 text;
  const bool twelve_hour = UpperLetter(style) == 'U';
  if (twelve_hour && hour > 12) {
    text = NumberText(hour - 12, 2);
  } else {
    text = Digits(hour);
  }
  text += ':';
  text += TwoDigits(minute);
  text += ':';
  text += TwoDigits(second);
  if (twelve_hour) text += hour < 12 ? " a.m." : " p.m.";
  return text;
}

Str255 DateText(char style) {
  uint16_t year;
  uint8_t month, day, weekday;
  pc::GetDate(year, month, day, weekday);
  const Str255 yy = TwoDigits(year % 100);
  const Str255 mm = TwoDigits(month);
  const Str255 dd = TwoDigits(day);
  Str255 text;
  switch (UpperLetter(style)) {
    case 'L':
      text = WeekdayNames[weekday];
      text += ' ';
      text += MonthNames[month];
      text += ' ';
      text += Digits(day);
      text += ", ";
      text += Digits(year);
      break;
    case 'M':
      text = LeftPart(Str255(WeekdayNames[weekday]), 3);
      text += ' ';
      text += Digits(year);
      text += '-';
      text += mm;
      text += '-';
      text += dd;
      break;
    case 'U':
      text = mm + "/" + dd + "/" + yy;
      break;
    default:
      text = yy + "-" + mm + "-" + dd;
      break;
  }
  return text;
}

Str255 LeftPart(const Str255& text, uint8_t n) { return Str255(text.view().substr(0, n)); }

Str255 UpperText(const Str255& text) {
  Str255 upper = text;
  for (std::size_t i = 1; i <= upper.size(); ++i) upper.At(i) = UpperLetter(upper.At(i));
  return upper;
}

bool FileExists(const Str255& name) {
  constexpr std::size_t kDosPathMax = 79;
  auto attr = pc::GetFileAttr(name.view().substr(0, kDosPathMax));
  return attr.ok() && (attr.value & (pc::kAttrDirectory | pc::kAttrVolumeLabel)) == 0;
}

void SetShareMode(bool others_may_read, bool others_may_write) {
  uint8_t sharing;
  if (others_may_read) {
    sharing = others_may_write ? pc::kShareDenyNone : pc::kShareDenyWrite;
  } else {
    sharing = others_may_write ? pc::kShareDenyRead : pc::kShareDenyAll;
  }
  pc::FileMode = pc::kAccessReadWrite | sharing;
}

void SetCursorShape(char letter) {
  constexpr uint8_t kVideoService = 0x10;
  constexpr uint8_t kSetCursorType = 0x01;
  constexpr uint8_t kCursorOff = 0x20;  // CH bit 5
  uint8_t start_line, end_line;
  switch (UpperLetter(letter)) {
    case 'B': start_line = 0; end_line = 7; break;
    case 'H': start_line = 4; end_line = 7; break;
    case 'U': start_line = 6; end_line = 7; break;
    case 'N': start_line = kCursorOff; end_line = 0; break;
    default: return;
  }
  pc::Registers regs;
  regs.ah = kSetCursorType;
  regs.ch = start_line;
  regs.cl = end_line;
  pc::Intr(kVideoService, regs);
  if (UpperLetter(letter) != 'N') CursorShape = letter;
}

void HideCursor() { SetCursorShape('N'); }

void RestoreCursor() { SetCursorShape(CursorShape); }

void Pause(uint16_t milliseconds) { pc::Delay(milliseconds); }

void LocalTerminalStartup() {
  ReverseOn = false;
  BoldOn = false;
  BlinkOn = false;
  SavedX = 1;
  SavedY = 1;
  ScreenWidth = 80;
  ScreenHeight = 25;
  IgnoreModeChange = true;
  EraseDefaultZero = false;
  ReverseDropsBlink = false;
  HoldAtRightEdge = false;
  CursorShape = 'U';
  ParamValue.fill(0);
  ResetParser();
}

}  // namespace terminal
