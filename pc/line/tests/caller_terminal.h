// The caller's terminal in tests: libvterm, in UTF-8 mode or as a terminal
// of one byte a character (a code-page terminal), answering what the line
// asks of it (a cursor position report) as a real one does.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pc/crt/cp437.h"

namespace pc::test {

class CallerTerminal {
 public:
  explicit CallerTerminal(bool utf8, int rows = 25, int columns = 80) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    vterm_output_set_callback(vt_, &CallerTerminal::OnOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~CallerTerminal() { vterm_free(vt_); }
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  // Shows `bytes`; returns what the terminal answers.
  std::string Feed(std::string_view bytes) {
    answers_.clear();
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return answers_;
  }

  // Row y (1-based) as UTF-8, a space for an empty cell.
  std::string Row(int y) const {
    std::string row;
    for (int x = 0; x < columns_; ++x) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{y - 1, x}, &cell);
      AppendUtf8(row, cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ');
    }
    return row;
  }
  std::string Screen() const {
    std::string all;
    for (int y = 1; y <= rows_; ++y) all += Row(y) + "\n";
    return all;
  }
  // The cursor, 1-based.
  std::pair<int, int> Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }

 private:
  static void OnOutput(const char* bytes, size_t n, void* self) {
    static_cast<CallerTerminal*>(self)->answers_.append(bytes, n);
  }

  int rows_, columns_;
  VTerm* vt_;
  VTermScreen* screen_;
  std::string answers_;
};

}  // namespace pc::test
