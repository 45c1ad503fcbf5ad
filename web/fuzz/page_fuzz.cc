// Feeds the page's terminal (its telnet client, its watch for the cursor
// question, the emulator behind them) arbitrary bytes in two pieces, split
// where the first byte says, and checks that the screen, the answers owed
// and the reports given come out as when the same bytes arrive whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/page.h"
#include "web/screen.h"

namespace {

struct Outcome {
  std::string cells, answers, reports;
  int x, y;
  bool operator==(const Outcome&) const = default;
};

Outcome Feed(const uint8_t* data, size_t n, size_t split) {
  web::Page page;
  Outcome o;
  page.Receive(data, split, o.answers);
  page.Receive(data + split, n - split, o.answers);
  const pc::ScreenView screen = web::Screen();
  o.cells.assign(reinterpret_cast<const char*>(screen.cells), sizeof(pc::ScreenCell) * screen.stride * screen.rows);
  o.reports = page.Reports();
  o.x = screen.cursor_x;
  o.y = screen.cursor_y;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = size - 1;
  const size_t split = n ? data[0] % (n + 1) : 0;
  if (!(Feed(data + 1, n, split) == Feed(data + 1, n, n))) {
    std::fprintf(stderr, "the page's terminal gave another result when its input was split at %zu\n", split);
    std::abort();
  }
  return 0;
}
