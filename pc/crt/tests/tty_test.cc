// The terminal renderer on a real pty, read back through libvterm: what a
// terminal shows must be the console's screen, with few writes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "pc/crt/cp437.h"
#include "pc/crt/crt.h"
#include "pc/crt/screen_view.h"
#include "pc/crt/tests/crt_env.h"
#include "pc/crt/tty_screen.h"
#include "pc/rt/signals.h"

namespace pc {
namespace {

class TtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in a program: the host's signals go to the watcher thread only, so
    // they are blocked before the fixture's reader thread starts.
    SignalsStartup();
    StartConsoleWith({});
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    reader_ = std::thread([this] { Drain(); });
    AttachTtyScreen(slave_);
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<TtyTest*>(user)->cursor_visible_ = val->boolean;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  void TearDown() override {
    StartConsoleWith({});  // lets go of the pty
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    close(slave_);
    if (master_ >= 0) close(master_);
    vterm_free(vt_);
  }

  void Drain() {
    char buf[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Flushes and hands what reached the terminal to libvterm; returns it.
  std::string Show() {
    FlushScreen();
    std::string bytes;
    for (int quiet = 0; quiet < 5;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(mutex_);
      if (received_.empty()) {
        ++quiet;
        continue;
      }
      quiet = 0;
      bytes += received_;
      received_.clear();
    }
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return bytes;
  }

  VTermScreenCell Cell(int x, int y) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    return cell;
  }
  static uint32_t Rgb(VTermColor colour) {
    return VTERM_COLOR_IS_RGB(&colour) ? uint32_t{colour.rgb.red} << 16 | colour.rgb.green << 8 | colour.rgb.blue
                                       : 0xFF000000;
  }
  // Every cell of the console's screen as the terminal shows it.
  void ExpectTerminalShowsScreen() {
    ScreenView view = CurrentScreen();
    for (int y = 0; y < view.rows; ++y) {
      for (int x = 0; x < view.cols; ++x) {
        SCOPED_TRACE("cell " + std::to_string(x + 1) + "," + std::to_string(y + 1));
        const ScreenCell& want = view.At(x, y);
        VTermScreenCell got = Cell(x, y);
        ASSERT_EQ(static_cast<char32_t>(got.chars[0]), Cp437ToUnicode(want.ch));
        ASSERT_EQ(Rgb(got.fg), kVgaPalette[want.attr & 0x0F]);
        ASSERT_EQ(Rgb(got.bg), kVgaPalette[want.attr >> 4 & 0x07]);
        ASSERT_EQ(got.attrs.blink != 0, (want.attr & 0x80) != 0);
      }
    }
  }
  VTermPos Cursor() {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
};

TEST_F(TtyTest, TheTerminalShowsGlyphsColoursBlinkAndCursor) {
  for (int attr = 0; attr < 256; ++attr) {
    TextAttr = static_cast<uint8_t>(attr);
    GotoXY(static_cast<uint8_t>(attr % 64 + 1), static_cast<uint8_t>(attr / 64 + 1));
    ConsoleWrite(static_cast<uint8_t>(attr));  // every glyph, in every attribute
  }
  TextAttr = 0x8E;
  GotoXY(1, 10);
  ConsoleWrite("\x01\x7f\xb0\xdb blink");
  GotoXY(33, 12);
  Show();
  ExpectTerminalShowsScreen();
  EXPECT_EQ(static_cast<char32_t>(Cell(0, 9).chars[0]), U'\u263A');
  EXPECT_EQ(static_cast<char32_t>(Cell(1, 9).chars[0]), U'\u2302');
  EXPECT_EQ(Cursor().col, 32);
  EXPECT_EQ(Cursor().row, 11);
  EXPECT_TRUE(cursor_visible_);

  SetCursorType(0x20, 0x00);
  Show();
  EXPECT_FALSE(cursor_visible_);
}

TEST_F(TtyTest, AFlushSendsOnlyWhatChangedInOneWrite) {
  ConsoleWrite("first screen");
  Show();
  std::size_t writes = TtyWriteCalls();
  EXPECT_EQ(Show(), "");  // nothing changed: nothing sent
  EXPECT_EQ(TtyWriteCalls(), writes);

  GotoXY(40, 12);
  TextAttr = 0x1F;
  ConsoleWrite("x");
  std::string bytes = Show();
  EXPECT_EQ(TtyWriteCalls(), writes + 1);
  EXPECT_LT(bytes.size(), 80u) << bytes;
  ExpectTerminalShowsScreen();
}

TEST_F(TtyTest, ScrollsAndModeChangesReachTheTerminal) {
  for (int line = 0; line < 40; ++line) {
    TextAttr = static_cast<uint8_t>(line * 7);
    ConsoleWrite("line " + std::to_string(line) + "\r\n");
  }
  Show();
  ExpectTerminalShowsScreen();

  TextMode(kCO40);
  ConsoleWrite(std::string(50, 'w'));
  Show();
  ExpectTerminalShowsScreen();
  EXPECT_EQ(static_cast<char32_t>(Cell(40, 0).chars[0]), 0u);  // the wider screen is gone
}

TEST_F(TtyTest, WritingInALoopFlushesInBatches) {
  auto start = std::chrono::steady_clock::now();
  std::size_t writes = TtyWriteCalls();
  for (int chunk = 0; chunk < 20000; ++chunk) {
    ConsoleWrite("batched output. ");
    KeyPressed();
  }
  auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Show();
  // At most one flush per 25 ms of writing, and the final one.
  EXPECT_LE(TtyWriteCalls() - writes, static_cast<std::size_t>(elapsed_ms / 25 + 2));
  ExpectTerminalShowsScreen();
}

// The terminal is taken over when the program first shows something on
// the text screen: a write, a clear or a mode set. Moving the cursor,
// hiding it, a tone, waits and key polls leave it as it was.
TEST_F(TtyTest, TheFirstWriteClearOrModeSetTakesTheTerminal) {
  auto quiet = [] {
    GotoXY(10, 5);
    SetCursorType(0x20, 0);
    Sound(440);
    KeyPressed();
    Delay(30);
  };
  quiet();
  EXPECT_EQ(Show(), "");
  const struct {
    const char* what;
    void (*show)();
  } shows[] = {{"a write", [] { ConsoleWrite("x"); }},
               {"a byte written", [] { ConsoleWrite(uint8_t{'x'}); }},
               {"plain text output", [] { Out("x"); }},
               {"a clear", [] { ClrScr(); }},
               {"a clear to the end of the line", [] { ClrEol(); }},
               {"a mode set", [] { TextMode(kCO80); }}};
  for (const auto& c : shows) {
    SCOPED_TRACE(c.what);
    StartConsoleWith({});
    AttachTtyScreen(slave_);
    quiet();
    EXPECT_EQ(Show(), "");
    c.show();
    EXPECT_NE(Show().find("\x1b[2J"), std::string::npos);
    ExpectTerminalShowsScreen();
  }
}

// The whole last screen stays on the terminal, and the shell's prompt comes
// on the row below its last row that holds anything.
TEST_F(TtyTest, AtTheEndTheScreenStaysAndTheCursorGoesBelowIt) {
  ConsoleWrite("top row");
  GotoXY(1, 10);
  ConsoleWrite("tenth row");
  GotoXY(30, 20);  // the cursor's place does not count, only what is shown
  SetCursorType(0x20, 0);
  Show();
  TtyScreen screen(slave_);  // a second renderer, whose first flush draws everything
  screen.Finish(CurrentScreen());
  Show();
  EXPECT_EQ(static_cast<char32_t>(Cell(0, 0).chars[0]), U't');
  EXPECT_EQ(static_cast<char32_t>(Cell(0, 9).chars[0]), U't');
  EXPECT_EQ(Cursor().row, 10);
  EXPECT_EQ(Cursor().col, 0);
  EXPECT_TRUE(cursor_visible_);

  // A blank row in colour counts as drawn.
  TextAttr = 0x10;
  GotoXY(1, 15);
  ClrEol();
  Show();
  TtyScreen coloured(slave_);
  coloured.Finish(CurrentScreen());
  Show();
  EXPECT_EQ(Cursor().row, 15);

  // With the bottom row drawn, only a line end puts the prompt below it.
  GotoXY(1, 25);
  ConsoleWrite("last row");
  Show();
  TtyScreen full(slave_);
  full.Finish(CurrentScreen());
  Show();
  EXPECT_EQ(static_cast<char32_t>(Cell(0, 23).chars[0]), U'l');  // scrolled up one, still there
  EXPECT_EQ(Cursor().row, 24);
  EXPECT_EQ(Cursor().col, 0);
}

// A terminal smaller than the PC screen is said once; a resize later is
// followed by drawing the whole screen again.
TEST_F(TtyTest, ASmallTerminalIsSaidOnceAndAResizeRedraws) {
  winsize small{};
  small.ws_col = 80;
  small.ws_row = 24;
  ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &small), 0);
  testing::internal::CaptureStderr();
  AttachTtyScreen(slave_);
  ConsoleWrite("kept");
  Show();
  KeyPressed();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "this terminal is 80 \u00D7 24; the PC screen needs 80 \u00D7 25\n");

  winsize right{};
  right.ws_col = 80;
  right.ws_row = 25;
  ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &right), 0);
  testing::internal::CaptureStderr();
  std::string redrawn;
  for (int i = 0; i < 100 && redrawn.find("\x1b[2J") == std::string::npos; ++i) {
    Delay(10);
    redrawn += Show();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  ExpectTerminalShowsScreen();
}

// A terminal that fails a write, or hangs up, leaves the program as if it
// had no screen: it runs on, and its plain text output goes to standard
// error from then on.
TEST_F(TtyTest, ATerminalThatGoesAwayLeavesTheProgramWithoutAScreen) {
  ConsoleWrite("shown");
  Show();
  ASSERT_TRUE(ScreenShown());
  stop_ = true;
  reader_.join();
  close(master_);  // the slave's writes fail from now on
  master_ = -1;
  ConsoleWrite("lost");
  FlushScreen();
  EXPECT_FALSE(ScreenShown());
  testing::internal::CaptureStderr();
  OutLn("after");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
  EXPECT_EQ(CellAt(6, 1).ch, 'l');  // the screen itself goes on
}

// A hang-up of the terminal: the screen counts as gone as soon as the
// watcher thread has taken the signal, before any flush; with no call on a
// line the hang-up is a break, acted on at the next contact.
TEST_F(TtyTest, AHangUpCountsBeforeTheNextFlush) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!EnterRawMode(slave_)) _exit(1);
        Show();
        if (!ScreenShown()) _exit(2);
        stop_ = true;
        reader_.join();
        close(master_);  // the terminal goes away
        kill(getpid(), SIGHUP);
        for (int i = 0; i < 200 && ScreenShown(); ++i) usleep(5000);
        Out("after");
        ServeDevices();
        _exit(3);
      },
      testing::ExitedWithCode(kBreakExitCode), "^after\\s$");
}

// A SIGHUP with the terminal still there leaves the screen shown, and the
// terminal's modes still come back.
TEST_F(TtyTest, AHangUpSignalWithTheTerminalStillThereKeepsTheScreen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        termios before{};
        tcgetattr(slave_, &before);
        if (!EnterRawMode(slave_)) _exit(1);
        kill(getpid(), SIGHUP);
        usleep(200000);
        if (!ScreenShown()) _exit(2);
        RestoreTerminal();
        termios after{};
        tcgetattr(slave_, &after);
        _exit((after.c_lflag & ICANON) == (before.c_lflag & ICANON) ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pc
