// What the page's script calls in the module that emscripten builds: one
// terminal per page, bytes handed over through buffers in the module's
// memory.
#include <emscripten.h>

#include <string>

#include "pc/crt/dump.h"
#include "web/page.h"
#include "web/screen.h"

namespace {

web::Page* page;
std::string input;
std::string output;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void PageStart() {
  static web::Page the_page;
  page = &the_page;
}

// Room for `n` bytes from the connection; PageReceive then takes them.
EMSCRIPTEN_KEEPALIVE uint8_t* PageInput(int n) {
  input.resize(static_cast<size_t>(n));
  return reinterpret_cast<uint8_t*>(input.data());
}

EMSCRIPTEN_KEEPALIVE void PageReceive() {
  page->Receive(reinterpret_cast<const uint8_t*>(input.data()), input.size(), output);
}

EMSCRIPTEN_KEEPALIVE void PageKey(int key, int ctrl) { page->Key(key, ctrl != 0, output); }

EMSCRIPTEN_KEEPALIVE void PageEnd() { page->End(); }

// What is owed to the connection since the last PageOutputTaken.
EMSCRIPTEN_KEEPALIVE const char* PageOutput() { return output.data(); }
EMSCRIPTEN_KEEPALIVE int PageOutputSize() { return static_cast<int>(output.size()); }
EMSCRIPTEN_KEEPALIVE void PageOutputTaken() { output.clear(); }

// 1 when the picture changed; PagePicture is then width * height RGBA
// pixels.
EMSCRIPTEN_KEEPALIVE int PageDraw(double now_ms, int width, int height) {
  return page->Draw(now_ms, width, height) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const uint32_t* PagePicture() { return page->Picture().data(); }

EMSCRIPTEN_KEEPALIVE const char* PageReports() { return page->Reports().c_str(); }

// The screen's glyphs as UTF-8, a line a row, as the dump's text has them.
EMSCRIPTEN_KEEPALIVE const char* PageText() {
  static std::string text;
  text = pc::ScreenText(web::Screen());
  return text.c_str();
}

}
