#include "terminal/local_terminal.h"

#include <algorithm>
#include <charconv>

#include "pc/cpu/cpu.h"
#include "pc/crt/crt.h"
#include "pc/dos/dos.h"
#include "pc/rt/rt.h"

namespace terminal {

ParserPhase ParserState;
pc::StrN<kMaxPendingBytes> PendingBytes;
std::array<uint8_t, kMaxParams> ParamDigits;
std::array<uint16_t, kMaxParams> ParamNumber;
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

// What a byte does inside a sequence, after ESC "[".
enum class SequenceByte : uint8_t { Final, Digit, Skipped, Separator };

constexpr std::array<SequenceByte, 256> kSequenceByte = [] {
  std::array<SequenceByte, 256> table{};  // Final
  for (int b = '0'; b <= '9'; ++b) table[b] = SequenceByte::Digit;
  // Private-mode marks: skipped, so ESC [ ? 7 h is a mode change.
  table['='] = table['?'] = SequenceByte::Skipped;
  table[';'] = SequenceByte::Separator;
  return table;
}();

uint8_t SwapHalves(uint8_t attr) { return static_cast<uint8_t>((attr << 4) | (attr >> 4)); }

int16_t Int16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

std::string_view Bytes(const uint8_t* from, const uint8_t* to) {
  return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
}

// The bytes of a sequence that PendingBytes keeps: the first ten after ESC.
std::string_view Kept(const uint8_t* from, const uint8_t* to) {
  return Bytes(from, to - from > kMaxPendingBytes ? from + kMaxPendingBytes : to);
}

void WriteSpaces(int count) {
  static constexpr std::string_view kSpaces =
      "                                                                                ";
  while (count > 0) {
    int piece = std::min<int>(count, kSpaces.size());
    pc::ConsoleWrite(kSpaces.substr(0, piece));
    count -= piece;
  }
}

// An abandoned sequence: its kept bytes as plain characters.
void Flush(std::string_view kept) {
  pc::ConsoleWrite(kept);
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

// The parameters of a sequence as they were collected: per parameter the
// digits kept and the number they make. Small enough to be handed over in
// registers.
struct Collected {
  const uint16_t* number;
  const uint8_t* digits;
  // Parameter i from 0: 1 when it has no digits (its number is then 0).
  // Computed, not chosen: whether a parameter is there varies at random.
  int16_t Value(int i) const { return static_cast<int16_t>(number[i] + (digits[i] == 0)); }
};

// Parameter 1 as the final byte takes it.
int16_t FirstParameter(uint8_t final_byte, Collected c) {
  if (c.digits[0] == 0 && (final_byte == 'J' || final_byte == 'K')) return EraseDefaultZero ? 0 : 2;
  const int16_t v = c.Value(0);
  if (v == 0 && final_byte >= 'A' && final_byte <= 'D') return 1;
  return v;
}

// Graphic rendition as data: what one parameter value does to the
// attribute (the bits kept, then the bits set) and to the three flags
// (likewise), so that a list of colours takes no branch on its values.
constexpr uint8_t kFlagReverse = 1, kFlagBold = 2, kFlagBlink = 4;

struct RenditionOp {
  uint8_t attr_keep = 0xFF, attr_set = 0, flags_keep = 0xFF, flags_set = 0;
};

constexpr int kRenditionValues = 48;  // from 48 on, no value does anything

constexpr std::array<RenditionOp, kRenditionValues> kRenditionOps = [] {
  std::array<RenditionOp, kRenditionValues> table{};
  table[0] = {0, kAttrLightGrey, 0, 0};
  table[1] = table[4] = {0xFF, 0, 0xFF, kFlagBold};
  table[5] = table[6] = {0xFF, 0, 0xFF, kFlagBlink};
  table[7] = {0xFF, 0, 0xFF, kFlagReverse};
  table[8] = {0, 0, 0xFF, 0};
  table[27] = {0xFF, 0, static_cast<uint8_t>(~kFlagReverse), 0};
  for (int n = 0; n < 8; ++n) {
    // The ANSI-to-PC colour table is its own inverse, so the builders'
    // table read the other way round serves here too.
    const auto pc_colour = static_cast<uint8_t>(AnsiDigit[n] - '0');
    // A foreground clears the bright bit, a background the blink bit.
    table[30 + n] = {kAttrBackground, pc_colour, 0xFF, 0};
    table[40 + n] = {kAttrForeground, static_cast<uint8_t>(pc_colour << 4), 0xFF, 0};
  }
  return table;
}();

RenditionOp RenditionOpOf(Collected c, int i) {
  const auto v = static_cast<uint16_t>(c.Value(i));
  return v < kRenditionValues ? kRenditionOps[v] : RenditionOp{};
}

void SelectRendition(Collected c, int count) {
  uint8_t a = pc::TextAttr;
  uint8_t flags = static_cast<uint8_t>((ReverseOn ? kFlagReverse : 0) | (BoldOn ? kFlagBold : 0) |
                                       (BlinkOn ? kFlagBlink : 0));
  // Without reverse video, before or among the values, the values fold
  // into one mask kept and one set, for the attribute and for the flags,
  // and bold and blink are or-ed in once at the end: what they or in after
  // one value only a later 0 takes away, and a 0 clears their flags too.
  // A colour list then costs a few bit operations per value.
  RenditionOp all;
  uint8_t reverse = flags;
  for (int i = 0; i < count; ++i) {
    const RenditionOp op = RenditionOpOf(c, i);
    all.attr_keep &= op.attr_keep;
    all.attr_set = static_cast<uint8_t>((all.attr_set & op.attr_keep) | op.attr_set);
    all.flags_keep &= op.flags_keep;
    all.flags_set = static_cast<uint8_t>((all.flags_set & op.flags_keep) | op.flags_set);
    reverse |= op.flags_set;
  }
  if (!(reverse & kFlagReverse)) {
    a = static_cast<uint8_t>((a & all.attr_keep) | all.attr_set);
    flags = static_cast<uint8_t>((flags & all.flags_keep) | all.flags_set);
    if (flags & kFlagBold) a |= kAttrBright;
    if (flags & kFlagBlink) a |= kAttrBlink;
  } else {
    const uint8_t drop_blink = ReverseDropsBlink ? static_cast<uint8_t>(~kAttrBlink) : 0xFF;
    for (int i = 0; i < count; ++i) {
      const RenditionOp op = RenditionOpOf(c, i);
      // In reverse video the halves are swapped before and after: the
      // colours land where they show, bold and blink (set after) where the
      // next parameter's first swap carries them to the other half.
      if (flags & kFlagReverse) a = SwapHalves(a);
      a = static_cast<uint8_t>((a & op.attr_keep) | op.attr_set);
      flags = static_cast<uint8_t>((flags & op.flags_keep) | op.flags_set);
      if (flags & kFlagReverse) a = SwapHalves(a) & drop_blink;
      if (flags & kFlagBold) a |= kAttrBright;
      if (flags & kFlagBlink) a |= kAttrBlink;
    }
  }
  pc::TextAttr = a;
  ReverseOn = flags & kFlagReverse;
  BoldOn = flags & kFlagBold;
  BlinkOn = flags & kFlagBlink;
}

// A final byte without a meaning: the kept bytes are shown, FF and BEL
// acted on.
void ShowSequence(std::string_view bytes) {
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

// The cursor moves as data, so that art which moves the cursor all the time
// takes one path for all of them: the new column is
// column * keep_x + P1 * x_by_p1 + P2 * x_by_p2, the new row
// row * keep_y + P1 * y_by_p1.
struct Move {
  bool moves;
  int8_t keep_x, x_by_p1, x_by_p2, keep_y, y_by_p1;
};

constexpr std::array<Move, 256> kMoves = [] {
  std::array<Move, 256> table{};
  table['H'] = table['f'] = {true, 0, 0, 1, 0, 1};
  table['A'] = {true, 1, 0, 0, 1, -1};
  table['B'] = {true, 1, 0, 0, 1, 1};
  table['C'] = {true, 1, 1, 0, 1, 0};
  table['D'] = {true, 1, -1, 0, 1, 0};
  return table;
}();

// Every sequence but the moves. Kept out of line, so that the moves, the
// most frequent, do not pay for its setting up.
[[gnu::noinline]] void RunOther(uint8_t f, Collected collected, int count, std::string_view kept) {
  switch (f) {
    case 'J': {
      const int p1 = FirstParameter(f, collected);
      const int16_t column = pc::WhereX(), row = pc::WhereY();
      if (p1 == 0) {
        ClearArea(column, row, ScreenWidth, ScreenHeight);
      } else if (p1 == 1) {
        ClearArea(1, 1, column, row);
      } else if (p1 == 2) {
        pc::ClrScr();
      }
      break;
    }
    case 'K': {
      const int p1 = FirstParameter(f, collected);
      const int16_t column = pc::WhereX(), row = pc::WhereY();
      if (p1 == 0) {
        pc::ClrEol();
      } else if (p1 == 1) {
        ClearArea(1, row, column, row);
      } else if (p1 == 2) {
        ClearArea(1, row, ScreenWidth, row);
      }
      break;
    }
    case 'h':
    case 'l': {
      const int p1 = FirstParameter(f, collected);
      if (!IgnoreModeChange && p1 >= pc::kBW40 && p1 <= pc::kCO80) {
        pc::TextMode(static_cast<uint8_t>(p1));
        ScreenWidth = p1 <= pc::kCO40 ? 40 : 80;
      }
      break;
    }
    case 'm':
      SelectRendition(collected, count);
      break;
    default:
      ShowSequence(kept);
      break;
  }
}

// The sequence that `f` ends, with its parameters and its bytes after ESC
// (the first ten) in `kept`.
void RunSequence(uint8_t f, Collected collected, int count, std::string_view kept) {
  const Move& m = kMoves[f];
  if (!m.moves) {
    if (f == 's') {
      SavedX = pc::WhereX();
      SavedY = pc::WhereY();
    } else if (f == 'u') {
      pc::GotoXY(SavedX, SavedY);
    } else {
      RunOther(f, collected, count, kept);
    }
    return;
  }
  // FirstParameter without its branches: a 0 counts as 1 for every move,
  // as it does for A to D, since for H and f a row of 0 comes to 1 anyway.
  const int16_t v = collected.Value(0);
  const int p1 = v + (v == 0);
  const int column = pc::WhereX(), row = pc::WhereY(), p2 = collected.Value(1);
  MoveCursor(Int16(column * m.keep_x + p1 * m.x_by_p1 + p2 * m.x_by_p2), Int16(row * m.keep_y + p1 * m.y_by_p1));
}

bool IsDigit(uint8_t b) { return static_cast<uint8_t>(b - '0') < 10; }

// One more digit of a parameter: dropped after the fifth.
void TakeDigit(uint16_t& number, uint8_t& digits, uint8_t b) {
  if (digits == kMaxParamDigits) return;
  ++digits;
  number = static_cast<uint16_t>(number * 10 + (b - '0'));
}

void PutInSequence(uint8_t b) {
  switch (kSequenceByte[b]) {
    case SequenceByte::Digit:
      TakeDigit(ParamNumber[ParamCount - 1], ParamDigits[ParamCount - 1], b);
      ParserState = ParserPhase::Number;
      break;
    case SequenceByte::Skipped:
      break;
    case SequenceByte::Separator:
      if (ParserState == ParserPhase::Separator || ParamCount == kMaxParams) {
        Flush(PendingBytes.view());
      } else {
        ParserState = ParserPhase::Separator;
        ++ParamCount;
      }
      break;
    case SequenceByte::Final:
      RunSequence(b, {ParamNumber.data(), ParamDigits.data()}, ParamCount, PendingBytes.view());
      ResetParser();
      break;
  }
}

// The sequence whose "[" is at `bracket`, read from the text in place: run
// when its final byte is there, abandoned as the byte-at-a-time machine
// would abandon it, or, when the text ends first, left under way with the
// parser's state as those bytes one at a time would have left it. Starts
// and (but in the last case) ends in Ground. Returns where reading stopped.
const uint8_t* TakeSequence(const uint8_t* bracket, const uint8_t* end) {
  uint16_t number[kMaxParams] = {};
  uint8_t digits[kMaxParams] = {};
  int count = 1;
  ParserPhase phase = ParserPhase::Bracket;
  for (const uint8_t* p = bracket + 1; p < end; ++p) {
    const uint8_t b = *p;
    switch (kSequenceByte[b]) {
      case SequenceByte::Digit: {
        // The whole run of digits at once, and the next parameter's when
        // only a ";" stands between (as in ESC[0;1;37;44m).
        for (;;) {
          uint16_t n = number[count - 1];
          uint8_t d = digits[count - 1];
          TakeDigit(n, d, *p);
          while (p + 1 < end && IsDigit(p[1])) TakeDigit(n, d, *++p);
          number[count - 1] = n;
          digits[count - 1] = d;
          if (!(end - p > 2 && p[1] == ';' && IsDigit(p[2]) && count < kMaxParams)) break;
          ++count;
          p += 2;
        }
        phase = ParserPhase::Number;
        break;
      }
      case SequenceByte::Skipped:
        break;
      case SequenceByte::Separator:
        if (phase == ParserPhase::Separator || count == kMaxParams) {
          Flush(Kept(bracket, p + 1));
          return p + 1;
        }
        phase = ParserPhase::Separator;
        ++count;
        break;
      case SequenceByte::Final:
        // The parser's own state was never touched: it is still as
        // ResetParser leaves it.
        RunSequence(b, {number, digits}, count, Kept(bracket, p + 1));
        return p + 1;
    }
  }
  std::copy(number, number + kMaxParams, ParamNumber.begin());
  std::copy(digits, digits + kMaxParams, ParamDigits.begin());
  ParamCount = static_cast<uint8_t>(count);
  ParserState = phase;
  PendingBytes = Kept(bracket, end);
  return end;
}

}  // namespace

void ResetParser() {
  PendingBytes.SetLength(0);
  ParamDigits.fill(0);
  ParamNumber.fill(0);
  ParamCount = 1;
  ParserState = ParserPhase::Ground;
}

void PutLocalChar(uint8_t byte) {
  if (PendingBytes.size() < kMaxPendingBytes) {
    PendingBytes.SetLength(PendingBytes.size() + 1);
    PendingBytes.At(PendingBytes.size()) = static_cast<char>(byte);
  }
  switch (ParserState) {
    case ParserPhase::Ground:
      PutGround(byte);
      break;
    case ParserPhase::Escape:
      if (byte == '[') {
        ParserState = ParserPhase::Bracket;
      } else {
        Flush(PendingBytes.view());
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
  const auto* p = reinterpret_cast<const uint8_t*>(text.view().data());
  const uint8_t* const end = p + text.size();
  while (p < end) {
    if (ParserState == ParserPhase::Ground) {
      // A run of plain text goes to the console in one call: byte by byte
      // it would do the same, as PendingBytes stays empty in Ground.
      if (!HoldAtRightEdge && !IsGroundControl(*p)) {
        p += pc::ConsoleWriteUpTo(Bytes(p, end), kGroundControls);
        continue;
      }
      if (*p == kEsc && end - p >= 2 && p[1] == '[') {
        p = TakeSequence(p + 1, end);
        continue;
      }
    }
    PutLocalChar(*p++);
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
  ResetParser();
}

}  // namespace terminal
