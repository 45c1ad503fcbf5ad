// The text screen shown on a terminal: CP437 glyphs as UTF-8, the PC colours
// in 24-bit colour, blink, the cursor. The terminal's contents are kept in a
// shadow, so a flush sends only the cells that changed, in one write.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pc/crt/screen_view.h"

namespace pc {

class TtyScreen {
 public:
  // `fd` is the terminal (or a pty's slave in tests); it is not closed.
  explicit TtyScreen(int fd) : fd_(fd) {}

  // Sends what changed since the last flush (and a bell, when asked) in one
  // write. False once the terminal has failed; nothing is sent after that.
  bool Render(const ScreenView& view, bool bell = false);
  // Leaves the terminal for the shell: colours reset, cursor shown and put
  // on the line below the last row that holds anything, so the whole last
  // screen stays on the terminal.
  void Finish(const ScreenView& view);
  bool Broken() const { return broken_; }
  // Someone else drew on the terminal: the next render draws everything.
  void Invalidate() { shadow_.clear(); cursor_x_ = cursor_y_ = -1; }
  std::size_t WriteCalls() const { return write_calls_; }

 private:
  void Send(const std::string& bytes);
  int LastDrawnRow() const;  // 0-based, -1 for an empty screen

  int fd_;
  bool broken_ = false;
  std::size_t write_calls_ = 0;
  // The terminal's contents as last sent; empty before the first flush.
  std::vector<ScreenCell> shadow_;
  int shadow_cols_ = 0;
  int cursor_x_ = -1, cursor_y_ = -1;
  bool cursor_visible_ = false;
};

// The terminal's modes while the program runs: raw keys, no echo. Restored at
// the end, and by SIGINT, SIGTERM and SIGQUIT (which then end the process).
// SIGHUP marks the terminal gone; the program runs on without a screen.
bool EnterRawMode(int fd);
void RestoreTerminal();
bool TerminalHungUp();
// The program has begun to draw on the terminal in raw mode. Until then an
// end that cannot wait for the exit chain only restores the modes, leaving
// the terminal's lines as they were.
void TerminalDrawnOn();

// For tests and benchmarks: show the console on `fd` (a pty's slave, say),
// leaving its modes alone, and count the writes made to it.
void AttachTtyScreen(int fd);
std::size_t TtyWriteCalls();

}  // namespace pc
