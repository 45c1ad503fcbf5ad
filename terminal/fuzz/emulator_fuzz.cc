// Feeds the local ANSI emulator arbitrary bytes in pieces and checks after
// every piece that the cursor is on the screen and the parser's state is one
// it can be in. The first byte picks the settings and the piece size, so the
// branches that the door leaves off are fuzzed too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pc/pc.h"
#include "terminal/local_terminal.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "emulator invariant broken: %s\n", what);
  std::abort();
}

void Check() {
  using namespace terminal;
  const int x = pc::WhereX(), y = pc::WhereY();
  if (x < 1 || x > pc::ScreenCols() || y < 1 || y > pc::ScreenRows()) Fail("cursor off the screen");
  if (PendingBytes.size() > kMaxPendingBytes) Fail("too many pending bytes");
  if (ParamCount < 1 || ParamCount > kMaxParams) Fail("parameter number out of range");
  for (const auto& text : ParamText) {
    if (text.size() > kMaxParamDigits) Fail("parameter too long");
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') Fail("parameter holds a non-digit");
    }
  }
  bool collected = false;
  for (const auto& text : ParamText) collected = collected || !text.empty();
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace terminal;
  if (size == 0) return 0;
  const uint8_t control = data[0];
  ++data;
  --size;
  if (pc::LastMode() != pc::kCO80) pc::TextMode(pc::kCO80);
  pc::TextAttr = 7;
  pc::ClrScr();
  LocalTerminalStartup();
  IgnoreModeChange = (control & 0x01) == 0;
  EraseDefaultZero = (control & 0x02) != 0;
  ReverseDropsBlink = (control & 0x04) != 0;
  HoldAtRightEdge = (control & 0x08) != 0;
  const std::size_t piece = (control >> 4) == 0 ? 255 : (control >> 4);
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    WriteLocal(Str255(std::string_view(reinterpret_cast<const char*>(data + at), n)));
    Check();
  }
  return 0;
}
