// The console library as the page needs it: the text screen's cells, the
// attribute and the cursor, written with wrap and scroll as pc/crt writes
// them, and nothing of the terminal, keyboard, clock or dump around it. The
// ANSI emulator (terminal/local_terminal.cc) draws through these calls in
// the page exactly as it draws on the door's local screen; the page's test
// holds the two screens side by side on the same art.
#include <algorithm>

#include "pc/crt/crt.h"
#include "web/screen.h"

namespace pc {

uint8_t TextAttr;
bool DirectVideo;
crt_detail::Console crt_detail::console;

namespace {

using crt_detail::console;
constexpr int kRows = crt_detail::kRows;
constexpr uint8_t kNormalAttr = 0x07;

ScreenCell cells[kRows * web::kScreenStride];
uint8_t mode;

ScreenCell& Cell(int x, int y) { return cells[y * web::kScreenStride + x]; }

void Blank(ScreenCell* from, ScreenCell* to) { std::fill(from, to, ScreenCell{' ', TextAttr}); }

void LineFeed() {
  if (++console.y < kRows) return;
  std::copy(&Cell(0, 1), &Cell(0, kRows), &Cell(0, 0));
  Blank(&Cell(0, kRows - 1), &Cell(0, kRows));
  console.y = kRows - 1;
}

void Put(uint8_t b) {
  switch (b) {
    case '\r':
      console.x = 0;
      break;
    case '\n':
      LineFeed();
      break;
    case '\b':
      if (console.x > 0) --console.x;
      break;
    case '\a':
      break;
    default:
      Cell(console.x, console.y) = {b, TextAttr};
      if (++console.x == console.cols) {
        console.x = 0;
        LineFeed();
      }
  }
}

}  // namespace

uint8_t ScreenCols() { return static_cast<uint8_t>(console.cols); }
uint8_t ScreenRows() { return kRows; }

void TextMode(uint8_t new_mode) {
  if (new_mode > kCO80 && new_mode != 7) return;
  mode = new_mode;
  console.cols = new_mode <= kCO40 ? 40 : 80;
  std::fill(std::begin(cells), std::end(cells), ScreenCell{' ', kNormalAttr});
  console.x = console.y = 0;
  console.dirty = true;
}

std::size_t ConsoleWriteUpTo(std::string_view bytes, uint32_t stop) {
  console.dirty = true;
  std::size_t n = 0;
  for (; n < bytes.size(); ++n) {
    const auto b = static_cast<uint8_t>(bytes[n]);
    if (b < 32 && ((stop >> b) & 1u)) break;
    Put(b);
  }
  return n;
}

void ConsoleWrite(std::string_view bytes) { ConsoleWriteUpTo(bytes, 0); }
void ConsoleWrite(uint8_t byte) { ConsoleWriteUpTo(std::string_view(reinterpret_cast<const char*>(&byte), 1), 0); }

void ClrScr() {
  Blank(&Cell(0, 0), &Cell(0, kRows));
  console.x = console.y = 0;
  console.dirty = true;
}

void ClrEol() {
  if (console.x < console.cols) Blank(&Cell(console.x, console.y), &Cell(console.cols, console.y));
  console.dirty = true;
}

// The page makes no sound and never waits: the bell's tones pass at once.
void Sound(uint16_t) {}
void NoSound() {}
void Delay(uint16_t) {}

}  // namespace pc

namespace web {

pc::ScreenView Screen() {
  const auto& c = pc::crt_detail::console;
  return pc::ScreenView{pc::cells, kScreenStride, c.cols, pc::crt_detail::kRows, c.x, c.y, true};
}

bool TakeScreenChanged() {
  bool changed = pc::crt_detail::console.dirty;
  pc::crt_detail::console.dirty = false;
  return changed;
}

void ScreenStartup() {
  pc::TextAttr = 0x07;
  pc::DirectVideo = true;
  pc::TextMode(pc::kCO80);
}

}  // namespace web
