#include "pc/crt/tty_screen.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/crt/cp437.h"
#include "pc/rt/signals.h"

namespace pc {
namespace {

constexpr int kBottomRow = 24;  // 0-based: the PC screen's 25th row

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int len = std::snprintf(digits, sizeof digits, "%d", n);
  out.append(digits, static_cast<std::size_t>(len));
}

void AppendRgb(std::string& out, uint32_t rgb) {
  AppendNumber(out, static_cast<int>(rgb >> 16 & 0xFF));
  out += ';';
  AppendNumber(out, static_cast<int>(rgb >> 8 & 0xFF));
  out += ';';
  AppendNumber(out, static_cast<int>(rgb & 0xFF));
}

void AppendAttr(std::string& out, uint8_t attr) {
  out += (attr & kAttrBlink) ? "\x1b[0;5;38;2;" : "\x1b[0;38;2;";
  AppendRgb(out, kVgaPalette[AttrForeground(attr)]);
  out += ";48;2;";
  AppendRgb(out, kVgaPalette[AttrBackground(attr)]);
  out += 'm';
}

void AppendMove(std::string& out, int x, int y) {
  out += "\x1b[";
  AppendNumber(out, y + 1);
  out += ';';
  AppendNumber(out, x + 1);
  out += 'H';
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) { return a.ch == b.ch && a.attr == b.attr; }

// A cell shows something: a glyph, or a background that is not black.
bool Drawn(const ScreenCell& cell) {
  return (cell.ch != ' ' && cell.ch != 0 && cell.ch != 0xFF) || AttrBackground(cell.attr) != 0;
}

// What leaves the terminal to the shell with the last screen kept whole:
// colours reset, cursor shown, and the prompt's line right below the last
// row that holds anything. Where that row is the terminal's bottom one (the
// PC's 25th, or the last of a smaller terminal, where a move below it would
// stay on it) a line end follows, which the terminal must scroll for. Built
// by hand (no allocation) because an emergency end sends it from the
// signal thread; the terminal's size is asked of `fd`, which may be -1.
std::size_t LeaveScreen(char (&out)[48], int last_drawn_row, int fd) {
  std::size_t n = 0;
  auto put = [&](const char* text) {
    while (*text) out[n++] = *text++;
  };
  winsize size{};
  int bottom = kBottomRow;  // 0-based, of the terminal
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_row <= kBottomRow)
    bottom = size.ws_row - 1;
  bool below = last_drawn_row < bottom;
  put("\x1b[0m\x1b[?25h\x1b[");
  int row = below ? last_drawn_row + 2 : bottom + 1;  // 1-based
  if (row >= 10) out[n++] = static_cast<char>('0' + row / 10);
  out[n++] = static_cast<char>('0' + row % 10);
  put(below ? ";1H" : ";1H\r\n");
  return n;
}

struct Terminal {
  std::atomic<int> fd{-1};
  std::atomic<bool> raw{false};
  termios saved{};
  bool listening = false;
};
Terminal terminal;
std::atomic<bool> hung_up{false};
std::atomic<int> last_drawn_row{kBottomRow};  // of the screen last sent
// Nothing drawn yet: the terminal still holds what it had before.
std::atomic<bool> drawn_on{false};

// An end that cannot wait for the exit chain still gives the terminal back.
void GiveTerminalBack() {
  if (terminal.raw.load() && !hung_up.load()) {
    if (drawn_on.load()) {
      char leave[48];
      ssize_t ignored = write(terminal.fd.load(), leave, LeaveScreen(leave, last_drawn_row.load(), terminal.fd.load()));
      (void)ignored;
    }
    tcsetattr(terminal.fd.load(), TCSANOW, &terminal.saved);
  }
}

// The screen's terminal is the controlling one, so its hang-up may be
// ours: it is when the terminal has really gone (a hung-up terminal answers
// every request with EIO). A SIGHUP sent by hand leaves it working, and it
// is given back as usual at the end. It is never a call.
bool OnHangUp(int) {
  termios probe{};
  if (tcgetattr(terminal.fd.load(), &probe) != 0 && errno == EIO) hung_up.store(true);
  return false;
}

}  // namespace

bool TtyScreen::Render(const ScreenView& view, bool bell) {
  if (broken_ || TerminalHungUp()) {
    broken_ = true;
    return false;
  }
  std::string out;
  bool full = shadow_cols_ != view.cols || shadow_.size() != static_cast<std::size_t>(view.cols * view.rows);
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    shadow_.assign(static_cast<std::size_t>(view.cols * view.rows), ScreenCell{0, 0});
    shadow_cols_ = view.cols;
  }
  int term_x = -1, term_y = -1, term_attr = -1;
  bool drew = false;
  for (int y = 0; y < view.rows; ++y) {
    for (int x = 0; x < view.cols; ++x) {
      const ScreenCell& cell = view.At(x, y);
      ScreenCell& shown = shadow_[static_cast<std::size_t>(y * view.cols + x)];
      if (!full && SameCell(cell, shown)) continue;
      if (!drew) {
        out += "\x1b[?25l";
        drew = true;
      }
      if (term_x != x || term_y != y) AppendMove(out, x, y);
      if (term_attr != cell.attr) AppendAttr(out, cell.attr);
      AppendCp437AsUtf8(out, cell.ch);
      shown = cell;
      term_attr = cell.attr;
      term_y = y;
      // After the last column the terminal's cursor waits to wrap; where it
      // is then depends on the terminal.
      term_x = x + 1 < view.cols ? x + 1 : -1;
    }
  }
  bool cursor_moved = view.cursor_x != cursor_x_ || view.cursor_y != cursor_y_;
  if (drew || cursor_moved || view.cursor_visible != cursor_visible_ || full) {
    if (view.cursor_visible) {
      AppendMove(out, view.cursor_x, view.cursor_y);
      out += "\x1b[?25h";
    } else if (!drew) {
      out += "\x1b[?25l";
    }
    cursor_x_ = view.cursor_x;
    cursor_y_ = view.cursor_y;
    cursor_visible_ = view.cursor_visible;
  }
  if (bell) out += '\a';
  if (!out.empty()) Send(out);
  last_drawn_row.store(LastDrawnRow());
  return !broken_;
}

int TtyScreen::LastDrawnRow() const {
  for (int y = static_cast<int>(shadow_.size()) / std::max(shadow_cols_, 1) - 1; y >= 0; --y) {
    for (int x = 0; x < shadow_cols_; ++x) {
      if (Drawn(shadow_[static_cast<std::size_t>(y * shadow_cols_ + x)])) return y;
    }
  }
  return -1;
}

void TtyScreen::Finish(const ScreenView& view) {
  if (!Render(view)) return;
  char leave[48];
  Send(std::string(leave, LeaveScreen(leave, LastDrawnRow(), fd_)));
}

void TtyScreen::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !broken_) {
    ++write_calls_;
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      // The terminal is gone (EIO after a hang-up, a closed pty): the
      // program goes on as if it had no screen.
      broken_ = true;
    }
  }
}

bool EnterRawMode(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return false;
  terminal.fd = fd;
  terminal.saved = mode;
  // Keys one at a time, unechoed, with reads that never block. ISIG stays
  // on so that Ctrl-C is a break that ends the program through its exit
  // chain, and output processing stays as the user had it.
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) return false;
  terminal.raw = true;
  hung_up.store(false);
  drawn_on.store(false);
  if (!terminal.listening) {
    terminal.listening = true;
    AddHangUpListener(OnHangUp);
    AtEmergencyEnd(GiveTerminalBack);
  }
  return true;
}

void RestoreTerminal() {
  if (!terminal.raw) return;
  terminal.raw = false;
  if (!hung_up.load()) tcsetattr(terminal.fd, TCSANOW, &terminal.saved);
}

bool TerminalHungUp() { return hung_up.load(); }

void TerminalDrawnOn() { drawn_on.store(true); }

}  // namespace pc
