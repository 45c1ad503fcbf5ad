// The built intros, run headless at instant speed with Esc pressed at a
// PC time, and on a terminal: their error levels, the frames they leave
// (compared pixel for pixel with golden PNGs), and bad settings.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/intros/virtual_display.h"
#include "tests/support/e2e.h"
#include "tests/support/image.h"
#include "tests/support/own_processes.h"

namespace {

using e2e::ExpectSameImage;
using e2e::Image;
using e2e::ReadPng;

e2e::RunResult RunHeadless(const char* program, const std::string& keys,
                           std::map<std::string, std::string> more = {}) {
  std::map<std::string, std::string> env = {{"VPC_SPEED", "instant"}, {"VPC_VIDEO", "none"}, {"VPC_KEYS", keys}};
  env.merge(more);
  std::string dir = e2e::MakeWorkDir();
  env.emplace("VPC_VIDEO_DUMP", dir + "/frame.png");
  return e2e::RunProgram(program, {}, env, std::chrono::seconds(30), dir);
}

// Text mode 3 as the BIOS leaves it: 25 blank rows of 80 columns.
void ExpectBlankTextScreen(const e2e::RunResult& run) {
  ASSERT_EQ(run.screen_txt.size(), 25u);
  for (const std::string& row : run.screen_txt) EXPECT_EQ(row, std::string(80, ' '));
}

TEST(Intros, WithoutAVgaEndWithLevelOneInTextModeShowingNothing) {
  for (const char* program : {INTRO1_PATH, INTRO2_PATH}) {
    SCOPED_TRACE(program);
    e2e::RunResult run = RunHeadless(program, "1:Esc", {{"VPC_VGA", "off"}});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_FALSE(run.HasFile("frame.png"));
    EXPECT_EQ(run.stdout_text + run.stderr_text, "");
    ExpectBlankTextScreen(run);
  }
}

struct Golden {
  const char* program;
  const char* keys;
  const char* file;
};

class GoldenFrames : public testing::TestWithParam<Golden> {};

// The last frame before text came back. intro2 with Esc from the start
// ends after its first frame: the full draw and the text; at 5 s the wave
// has moved on 350 frames. intro1 at 3 s: the noise, the big text and the
// scroller part way through its text.
TEST_P(GoldenFrames, MatchPixelForPixel) {
  const Golden& g = GetParam();
  e2e::RunResult run = RunHeadless(g.program, g.keys);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  ExpectBlankTextScreen(run);
  Image frame = ReadPng(run.dir + "/frame.png");
  ExpectSameImage(frame, ReadPng(std::string(GOLDEN_DIR "/") + g.file));
}

INSTANTIATE_TEST_SUITE_P(Intros, GoldenFrames,
                         testing::Values(Golden{INTRO2_PATH, "0:Esc", "intro2-first.png"},
                                         Golden{INTRO2_PATH, "5:Esc", "intro2-later.png"},
                                         Golden{INTRO1_PATH, "3:Esc", "intro1.png"}));

// What the frames must show whatever the goldens say: intro2's top line
// uses the two entries it never sets (0 black, 201 the BIOS's default), its
// text is white dots on odd lines only; intro1 keeps rows 0 to 9 black.
TEST(Intros, FramesShowWhatTheProgramsDraw) {
  e2e::RunResult run = RunHeadless(INTRO2_PATH, "0:Esc");
  Image wave = ReadPng(run.dir + "/frame.png");
  ASSERT_EQ(wave.height, 400);
  EXPECT_EQ(wave.At(0, 0), 0x000000u);
  EXPECT_EQ(wave.At(319, 0), 0x282041u);  // (10, 8, 16) scaled
  int white_even = 0, white_odd = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 320; ++x)
      if (wave.At(x, y) == 0xFFFFFF) ++(y % 2 ? white_odd : white_even);
  EXPECT_EQ(white_even, 0);
  EXPECT_GT(white_odd, 1000);

  run = RunHeadless(INTRO1_PATH, "1:Esc");
  Image still = ReadPng(run.dir + "/frame.png");
  ASSERT_EQ(still.height, 200);
  for (int y : {0, 9, 190, 199})
    for (int x = 0; x < 320; ++x) ASSERT_EQ(still.At(x, y), 0u) << x << "," << y;
}

// intro1's scroller comes round whole: its text is 248 characters of 8
// frames each, so the frame one pass later (1984 frames at 70.0863 Hz) is
// the same frame, every character of the text, blanks and the last one
// included, scrolled through once in between.
TEST(Intros, Intro1sScrollerComesRoundAfterItsWholeText) {
  e2e::RunResult first = RunHeadless(INTRO1_PATH, "3:Esc");
  e2e::RunResult again = RunHeadless(INTRO1_PATH, "31.3081:Esc");
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_EQ(again.exit_code, 0);
  ExpectSameImage(ReadPng(again.dir + "/frame.png"), ReadPng(first.dir + "/frame.png"));
}

TEST(Intros, BadSettingsStopThemWithOneLine) {
  const std::pair<const char*, const char*> bad[] = {{"VPC_VIDEO", "window"},
                                                     {"VPC_VGA", "maybe"},
                                                     {"VPC_VIDEO_DUMP", "/no/such/dir/frame.png"},
                                                     {"VPC_VIDEO", "sdl"},
                                                     {"VPC_VIDEO", "term"},
                                                     // nowhere to show it and no Esc to end it
                                                     {"VPC_VIDEO", "auto"}};
  for (auto [name, value] : bad) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    // No display for the window, and no terminal for the console.
    e2e::RunResult run =
        e2e::RunProgram(INTRO2_PATH, {}, {{name, value}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text.find(name), 0u) << run.stderr_text;
    EXPECT_EQ(e2e::Lines(run.stderr_text).size(), 1u) << run.stderr_text;
  }
}

// A display named but not there: one line, ours, that names the setting
// and the display, and no line of the graphics libraries before it.
TEST(Intros, ADisplayThatCannotBeReachedIsOneLineNamingIt) {
  int free_display = 200;
  while (access(("/tmp/.X11-unix/X" + std::to_string(free_display)).c_str(), F_OK) == 0) ++free_display;
  const std::string x11 = ":" + std::to_string(free_display);
  const struct {
    const char* display;
    const char* wayland;
    std::string named;
  } cases[] = {{x11.c_str(), "", "DISPLAY=" + x11}, {"", "wayland-no-such", "WAYLAND_DISPLAY=wayland-no-such"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    e2e::RunResult run = e2e::RunProgram(
        INTRO1_PATH, {},
        {{"VPC_VIDEO", "sdl"}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"XDG_RUNTIME_DIR", ""}},
        std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.stderr_text.find("VPC_VIDEO: "), 0u) << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(c.named), std::string::npos) << run.stderr_text;
    EXPECT_EQ(e2e::Lines(run.stderr_text).size(), 1u) << run.stderr_text;
  }
}

// Keys or a frame dump make a scripted run: auto showing nowhere is then
// what was meant. (With a dump alone the intro runs until it is stopped.)
TEST(Intros, AutoShowingNowhereRunsWhenTheRunIsScripted) {
  std::map<std::string, std::string> env = {
      {"VPC_VIDEO", "auto"}, {"VPC_SPEED", "instant"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  std::map<std::string, std::string> keys = env;
  keys["VPC_KEYS"] = "1:Esc";
  e2e::RunResult keyed = e2e::RunProgram(INTRO2_PATH, {}, keys, std::chrono::seconds(30));
  EXPECT_EQ(keyed.exit_code, 0) << keyed.stderr_text;
  std::string dir = e2e::MakeWorkDir();
  env["VPC_VIDEO_DUMP"] = dir + "/frame.png";
  e2e::RunResult dumped = e2e::RunProgram(INTRO2_PATH, {}, env, std::chrono::seconds(2), dir);
  EXPECT_TRUE(dumped.timed_out);
  EXPECT_EQ(dumped.stderr_text, "");
}

void SetSize(int master, int cols, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(cols);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master, TIOCSWINSZ, &size);
}

// Reads what reaches the terminal until `text` has appeared (empty: until
// the program lets go of the terminal) or 10 s have passed.
void ReadUntil(int master, const std::string& text, std::string& drawn) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((text.empty() || drawn.find(text) == std::string::npos) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char bytes[65536];
    ssize_t n = read(master, bytes, sizeof bytes);
    if (n <= 0) break;
    drawn.append(bytes, static_cast<std::size_t>(n));
  }
}

// Without a VGA the intros end before they show anything: a terminal they
// were started from keeps every line it had, and its modes.
TEST(Intros, WithoutAVgaTheTerminalIsLeftAsItWas) {
  for (const char* program : {INTRO1_PATH, INTRO2_PATH}) {
    SCOPED_TRACE(program);
    std::string drawn;
    termios after{};
    e2e::RunResult run = e2e::RunOnTerminal(program, {}, {{"VPC_SCREEN", "auto"}, {"VPC_VGA", "off"}}, [&](int& master) {
      SetSize(master, 80, 24);
      ReadUntil(master, "", drawn);
      tcgetattr(master, &after);
    });
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(drawn, "");
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
  }
}

// A picture shown anywhere but on the terminal (here nowhere, as in a
// window) leaves the terminal as it was too: the text mode set at the end
// only undoes a graphics mode the terminal never showed.
TEST(Intros, APictureShownElsewhereLeavesTheTerminalAsItWas) {
  for (const char* program : {INTRO1_PATH, INTRO2_PATH}) {
    SCOPED_TRACE(program);
    std::string drawn;
    termios after{};
    e2e::RunResult run = e2e::RunOnTerminal(
        program, {},
        {{"VPC_SCREEN", "auto"}, {"VPC_VIDEO", "none"}, {"VPC_SPEED", "instant"}, {"VPC_KEYS", "2:Esc"}},
        [&](int& master) {
          SetSize(master, 80, 24);
          ReadUntil(master, "", drawn);
          tcgetattr(master, &after);
        });
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_EQ(drawn, "");
    EXPECT_EQ(run.stderr_text, "");
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
  }
}

constexpr char kHalfBlock[] = "\xE2\x96\x80";

// On the console's terminal: half blocks in 24-bit colour; Esc typed there
// reaches port 60h and ends the intro; then the terminal is the console's
// again, drawn afresh, its cursor shown.
TEST(Intros, OnTheTerminalInHalfBlocksUntilEscIsTyped) {
  for (const char* program : {INTRO1_PATH, INTRO2_PATH}) {
    SCOPED_TRACE(program);
    std::string drawn;
    e2e::RunResult run = e2e::RunOnTerminal(
        program, {}, {{"VPC_SCREEN", "tty"}, {"VPC_VIDEO", "term"}},
        [&](int& master) {
          SetSize(master, 100, 30);
          ReadUntil(master, kHalfBlock, drawn);
          ASSERT_EQ(write(master, "\x1b", 1), 1);
          ReadUntil(master, "", drawn);
        },
        std::chrono::seconds(20));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    std::size_t picture = drawn.find(kHalfBlock);
    ASSERT_NE(picture, std::string::npos);
    EXPECT_NE(drawn.find("\x1b[38;2;"), std::string::npos);
    std::size_t back = drawn.rfind("\x1b[0m\x1b[H\x1b[2J");
    ASSERT_NE(back, std::string::npos);
    EXPECT_GT(back, picture);
    EXPECT_EQ(drawn.find(kHalfBlock, back), std::string::npos);
    EXPECT_NE(drawn.find("\x1b[?25h", back), std::string::npos);
  }
}

// Ctrl-C while the picture is on the terminal is a break: the program ends
// with 255 through its exit chain, and the terminal is given back all the
// same, cleared of the picture, its cursor shown.
TEST(Intros, ABreakDuringTheTerminalPictureGivesTheTerminalBack) {
  std::string drawn;
  e2e::RunResult run = e2e::RunOnTerminal(
      INTRO2_PATH, {}, {{"VPC_SCREEN", "tty"}, {"VPC_VIDEO", "term"}},
      [&](int& master) {
        SetSize(master, 80, 24);
        ReadUntil(master, kHalfBlock, drawn);
        ASSERT_EQ(write(master, "\x03", 1), 1);
        ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 255);
  std::size_t back = drawn.rfind("\x1b[0m\x1b[H\x1b[2J");
  ASSERT_NE(back, std::string::npos);
  EXPECT_GT(back, drawn.find(kHalfBlock));
  EXPECT_NE(drawn.find("\x1b[?25h", back), std::string::npos);
}

TEST(Intros, ATerminalTooSmallIsToldSoAndGivenBack) {
  std::string drawn;
  e2e::RunResult run = e2e::RunOnTerminal(
      INTRO2_PATH, {}, {{"VPC_SCREEN", "tty"}, {"VPC_VIDEO", "term"}, {"VPC_KEYS", "1:Esc"}},
      [&](int& master) {
        SetSize(master, 30, 10);
        ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(drawn.find("The terminal is too small for graphics (30 x 10)"), std::string::npos);
  EXPECT_EQ(drawn.find(kHalfBlock), std::string::npos);
}


// The window, under a virtual X server of the test's own: what it shows,
// its keys and its close.
using window::VirtualDisplay;
using window::WindowId;

// Where the picture lies in a window: the largest 4:3 area, centred.
struct Area {
  int left, top, width, height;
};
Area PictureArea(int window_width, int window_height) {
  int height = std::min(window_height, (window_width * 3 + 2) / 4);
  int width = std::min(window_width, (height * 4 + 1) / 3);
  return {(window_width - width) / 2, (window_height - height) / 2, width, height};
}

// The frame as the window must show it, scaled sharply: a window pixel that
// lies within one frame pixel shows that pixel's colour; one that takes in
// the edge between two shows a colour between theirs, channel by channel.
// Outside the picture the window is black. Returns the first pixel that
// breaks that, or an empty string.
std::string CompareScaled(const Image& window, const Image& frame, int skip_rows_from = -1, int skip_rows_to = -1) {
  Area area = PictureArea(window.width, window.height);
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      uint32_t got = window.At(x, y);
      std::string where = "window " + std::to_string(x) + "," + std::to_string(y);
      int ax = x - area.left, ay = y - area.top;
      if (ax < 0 || ay < 0 || ax >= area.width || ay >= area.height) {
        if (got != 0) return where + ": not black outside the picture";
        continue;
      }
      // The frame pixels this window pixel takes in, first and last.
      int fx0 = ax * frame.width / area.width, fx1 = ((ax + 1) * frame.width - 1) / area.width;
      int fy0 = ay * frame.height / area.height, fy1 = ((ay + 1) * frame.height - 1) / area.height;
      if (fy1 >= skip_rows_from && fy0 <= skip_rows_to) continue;
      for (int shift : {16, 8, 0}) {
        int lo = 255, hi = 0;
        for (int fy = fy0; fy <= fy1; ++fy) {
          for (int fx = fx0; fx <= fx1; ++fx) {
            int c = static_cast<int>(frame.At(fx, fy) >> shift & 0xFF);
            lo = std::min(lo, c);
            hi = std::max(hi, c);
          }
        }
        int c = static_cast<int>(got >> shift & 0xFF);
        if (c < lo || c > hi)
          return where + " (frame " + std::to_string(fx0) + "-" + std::to_string(fx1) + "," + std::to_string(fy0) +
                 "-" + std::to_string(fy1) + "): channel " + std::to_string(c) + " not in " + std::to_string(lo) +
                 "-" + std::to_string(hi);
      }
    }
  }
  return "";
}

struct WindowRun {
  e2e::RunResult run;
  Image shot;
  int64_t shot_after_ms = 0;  // from the window's appearing
};

// Runs `program` in a window on `display`; once its window shows, waits
// `settle_ms`, stops the program (all its threads, so the window holds the
// last frame it drew), takes a screenshot, lets it go on, then ends it the
// way `end` does.
WindowRun RunInWindow(VirtualDisplay& display, const char* program, const char* title,
                      std::map<std::string, std::string> env, int settle_ms,
                      const std::function<void(VirtualDisplay&, WindowId)>& end) {
  WindowRun result;
  env.insert({{"VPC_VIDEO", "sdl"}, {"DISPLAY", display.Name()}, {"WAYLAND_DISPLAY", ""}});
  result.run = e2e::RunOnTerminal(
      program, {}, env,
      [&](int& master) {
        WindowId window = display.Find(title);
        ASSERT_NE(window, 0u) << "no window named " << title;
        // The program leads a session of its own on the terminal.
        pid_t pid = tcgetpgrp(master);
        ASSERT_GT(pid, 0);
        ASSERT_NE(pid, getpgrp());
        auto shown = std::chrono::steady_clock::now();
        usleep(static_cast<useconds_t>(settle_ms) * 1000);
        ASSERT_TRUE(e2e::SignalOwn(pid, SIGSTOP));
        result.shot_after_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown).count();
        usleep(100000);  // the server has taken everything the window sent
        display.Screenshot(window, result.shot.width, result.shot.height, result.shot.rgb);
        e2e::SignalOwn(pid, SIGCONT);
        end(display, window);
        // The terminal stays until the program has ended: its hang-up
        // would be a break.
        std::string drawn;
        e2e::ReadUntil(master, "", drawn);
      },
      std::chrono::seconds(30));
  return result;
}

class Window : public testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Ready()) GTEST_SKIP() << "Xvfb cannot start here, so the window is not tested";
  }
  VirtualDisplay display_;
};

void PressEsc(VirtualDisplay& display, WindowId window) { display.TypeEsc(window, 400); }

// At the window's first size every line of the frame is the same number of
// window rows: intro1's 200 rows and intro2's 400 are each a whole number
// of the window's rows, and the screenshot is the headless frame scaled.
// intro1 at instant speed: its picture outside the scroller's band is the
// same from the show on. intro2 at real speed: the screenshot is one of
// the frames that the headless run makes at the PC times around it.
TEST_F(Window, ShowsTheHeadlessFrameWithEveryLineAsTallAsTheNext) {
  WindowRun one = RunInWindow(display_, INTRO1_PATH, "intro1", {{"VPC_SPEED", "instant"}}, 500, PressEsc);
  ASSERT_FALSE(one.run.timed_out);
  EXPECT_EQ(one.run.exit_code, 0) << one.run.stderr_text;
  ASSERT_GT(one.shot.width, 0);
  Image golden = ReadPng(std::string(GOLDEN_DIR "/") + "intro1.png");
  Area area = PictureArea(one.shot.width, one.shot.height);
  EXPECT_EQ(area.height % 200, 0) << one.shot.width << " x " << one.shot.height;
  EXPECT_EQ(CompareScaled(one.shot, golden, 115, 129), "");

  WindowRun two = RunInWindow(display_, INTRO2_PATH, "intro2", {}, 700, PressEsc);
  ASSERT_FALSE(two.run.timed_out);
  EXPECT_EQ(two.run.exit_code, 0) << two.run.stderr_text;
  ASSERT_GT(two.shot.width, 0);
  area = PictureArea(two.shot.width, two.shot.height);
  EXPECT_EQ(area.height % 400, 0) << two.shot.width << " x " << two.shot.height;
  // The PC's clock started before the window came up: the screenshot is
  // a frame from the time since the window showed on, up to a second more.
  // Each of those frames is made headless until one is the screenshot.
  std::string last_difference;
  bool matched = false;
  int frames_by_shot = static_cast<int>(two.shot_after_ms * 70.0863 / 1000);
  for (int frame = std::max(frames_by_shot - 5, 0); frame < frames_by_shot + 70 && !matched; ++frame) {
    char at[32];
    std::snprintf(at, sizeof at, "%.4f:Esc", (frame + 0.5) / 70.0863);
    e2e::RunResult run = RunHeadless(INTRO2_PATH, at);
    last_difference = CompareScaled(two.shot, ReadPng(run.dir + "/frame.png"));
    matched = last_difference.empty();
  }
  EXPECT_TRUE(matched) << last_difference;
}

TEST_F(Window, EscInTheWindowEndsItWithZero) {
  for (const char* program : {INTRO1_PATH, INTRO2_PATH}) {
    SCOPED_TRACE(program);
    const char* title = std::string(program).ends_with("intro1") ? "intro1" : "intro2";
    e2e::RunResult run = RunInWindow(display_, program, title, {}, 300, PressEsc).run;
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal << ": " << run.stderr_text;
  }
}

TEST_F(Window, ClosingTheWindowEndsItWithZero) {
  for (const char* program : {INTRO1_PATH, INTRO2_PATH}) {
    SCOPED_TRACE(program);
    const char* title = std::string(program).ends_with("intro1") ? "intro1" : "intro2";
    e2e::RunResult run =
        RunInWindow(display_, program, title, {}, 300, [](VirtualDisplay& d, WindowId w) { d.Close(w); }).run;
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << "signal " << run.signal << ": " << run.stderr_text;
  }
}

}  // namespace
