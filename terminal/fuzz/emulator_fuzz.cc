// Feeds the local ANSI emulator arbitrary bytes in pieces and checks after
// every piece that the parser's state is one it can be in; then feeds the
// same bytes whole and checks that the screen, the cursor, the attribute and
// the emulator's state came out the same however the bytes were split. The
// first byte picks the settings and the piece size, so the branches that the
// door leaves off are fuzzed too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/crt/screen_view.h"
#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "emulator invariant broken: %s\n", what);
  std::abort();
}

// Everything a later byte's meaning can depend on, and what it drew.
struct Outcome {
  std::string cells;
  uint8_t x, y, attr, cols;
  terminal::ParserPhase phase;
  std::string pending;
  uint8_t param_count;
  bool reverse, bold, blink;
  uint8_t saved_x, saved_y;
  bool operator==(const Outcome&) const = default;
};

Outcome Capture() {
  using namespace terminal;
  Outcome o{};
  pc::ScreenView view = pc::CurrentScreen();
  o.cells.assign(reinterpret_cast<const char*>(view.cells), sizeof(pc::ScreenCell) * view.stride * view.rows);
  o.x = pc::WhereX();
  o.y = pc::WhereY();
  o.attr = pc::TextAttr;
  o.cols = pc::ScreenCols();
  o.phase = ParserState;
  o.pending = std::string(PendingBytes.view());
  o.param_count = ParamCount;
  o.reverse = ReverseOn;
  o.bold = BoldOn;
  o.blink = BlinkOn;
  o.saved_x = SavedX;
  o.saved_y = SavedY;
  return o;
}

void Check() {
  using namespace terminal;
  if (PendingBytes.size() > kMaxPendingBytes) Fail("too many pending bytes");
  if (ParamCount < 1 || ParamCount > kMaxParams) Fail("parameter number out of range");
  bool collected = false;
  for (int i = 0; i < kMaxParams; ++i) {
    if (ParamDigits[i] > kMaxParamDigits) Fail("parameter too long");
    if (ParamDigits[i] == 0 && ParamNumber[i] != 0) Fail("a number without digits");
    if (i >= ParamCount && ParamDigits[i] != 0) Fail("digits of a parameter not yet begun");
    collected = collected || ParamDigits[i] != 0;
  }
  switch (ParserState) {
    case ParserPhase::Ground:
      if (!PendingBytes.empty() || ParamCount != 1 || collected) Fail("Ground with a sequence under way");
      break;
    case ParserPhase::Escape:
      if (!PendingBytes.empty() || ParamCount != 1 || collected) Fail("Escape keeps a byte");
      break;
    case ParserPhase::Bracket:
    case ParserPhase::Separator:
    case ParserPhase::Number:
      if (PendingBytes.empty() || PendingBytes[1] != '[') Fail("a sequence without its [");
      break;
    default:
      Fail("unknown parser state");
  }
  if (ScreenWidth != 40 && ScreenWidth != 80) Fail("screen width");
  // The erasures blank up to ScreenWidth: wider than the console, they would
  // wrap and scroll.
  if (ScreenWidth != pc::ScreenCols()) Fail("screen width differs from the console's");
  if (ScreenHeight != 25) Fail("screen height");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  unsetenv("VPC_SCREEN_DUMP");
  pc::PcStartup(*argc, *argv);
  return 0;
}

namespace {

Outcome Feed(uint8_t control, const uint8_t* data, std::size_t size, std::size_t piece) {
  using namespace terminal;
  if (pc::LastMode() != pc::kCO80) pc::TextMode(pc::kCO80);
  pc::TextAttr = 7;
  pc::ClrScr();
  LocalTerminalStartup();
  IgnoreModeChange = (control & 0x01) == 0;
  EraseDefaultZero = (control & 0x02) != 0;
  ReverseDropsBlink = (control & 0x04) != 0;
  HoldAtRightEdge = (control & 0x08) != 0;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    WriteLocal(Str255(std::string_view(reinterpret_cast<const char*>(data + at), n)));
    Check();
  }
  return Capture();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  const std::size_t piece = (control >> 4) == 0 ? 1 : (control >> 4);
  Outcome split = Feed(control, data, size, piece);
  Outcome whole = Feed(control, data, size, pc::Str255::capacity());
  if (!(split == whole)) Fail("a split feed ends otherwise than the whole one");
  return 0;
}
