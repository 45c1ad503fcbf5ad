// The second intro run in a child process at instant speed, with keys
// pressed at chosen moments; the child reports how and when it ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <functional>

#include "intros/intro2/intro2.h"
#include "pc/crt/keyboard.h"
#include "pc/kbd/kbd.h"
#include "pc/pc.h"
#include "pc/vga/vga.h"

namespace {

// At the PC's end: when, in which mode, and what the keyboard buffer holds.
void Report() {
  pc::PcKey key = pc::TakeKey();
  std::fprintf(stderr, "end at %" PRId64 " ms in %s mode %d, buffer '%c'\n", pc::PcMicros() / 1000,
               pc::VgaCurrentGeometry().graphics ? "graphics" : "text", pc::LastMode(), key.ascii ? key.ascii : '-');
}

// Esc tapped in the middle of every frame (never across the end of a
// retrace, where the program looks) until `hold_us`, then held down; an x
// typed at one second.
class EscPlayer : public pc::WaitClient {
 public:
  explicit EscPlayer(int64_t hold_us) : hold_us_(hold_us) {}
  void Serve(int64_t now) override {
    while (NextEvent() <= now) {
      int64_t at = NextEvent();
      if (at == hold_us_) {
        pc::KbdDown(pc::kScanEsc);
        held_ = true;
      } else if (at == kTypeAtUs) {
        pc::PressKey({'x', 0x2D});
        typed_ = true;
      } else if (!down_) {
        pc::KbdDown(pc::kScanEsc);
        down_ = true;
      } else {
        pc::KbdUp(pc::kScanEsc);
        down_ = false;
        ++frame_;
      }
    }
  }
  int64_t NextDeadline() const override { return NextEvent(); }

 private:
  static constexpr int64_t kTypeAtUs = 1000000;
  int64_t NextEvent() const {
    if (held_) return INT64_MAX;
    int64_t tap = static_cast<int64_t>(frame_ * 1e6 / 70.0863) + (down_ ? 6000 : 5000);
    int64_t next = std::min(tap, hold_us_);
    if (!typed_) next = std::min(next, kTypeAtUs);
    return next;
  }
  int64_t hold_us_;
  int frame_ = 0;
  bool down_ = false, held_ = false, typed_ = false;
};

void RunIntro(std::initializer_list<std::pair<const char*, const char*>> settings,
              const std::function<void()>& before = {}) {
  for (const char* name : {"VPC_KEYS", "VPC_VGA", "VPC_VIDEO_DUMP", "VPC_SCREEN_DUMP"}) unsetenv(name);
  setenv("VPC_SCREEN", "none", 1);
  setenv("VPC_VIDEO", "none", 1);
  setenv("VPC_SPEED", "instant", 1);
  for (auto [name, value] : settings) setenv(name, value, 1);
  char name[] = "intro2";
  char* argv[] = {name, nullptr};
  pc::PcStartup(1, argv);
  pc::AtPcEnd(Report);
  if (before) before();
  intro2::RunIntro();
}

TEST(Intro2DeathTest, WithoutAVgaItEndsWithLevelOneInTextMode) {
  EXPECT_EXIT(RunIntro({{"VPC_VGA", "off"}}), testing::ExitedWithCode(1), "end at 0 ms in text mode 3");
}

// Checked once a frame, right after the retrace: Esc tapped in the middle
// of frames is never seen, Esc held is seen at the next check. The x typed
// on the way stays in the buffer.
TEST(Intro2DeathTest, EscHeldEndsItAndEscTappedBetweenChecksDoesNot) {
  static EscPlayer player(2000000);
  EXPECT_EXIT(RunIntro({}, [] { pc::AddWaitClient(&player); }), testing::ExitedWithCode(0),
              "end at 20(0[0-9]|1[0-4]) ms in text mode 3, buffer 'x'");
}

// The first frame as the planes hold it, colour index by colour index (the
// left ramp is black on the DAC, so a pixel left out there shows only
// here): each even line is its left colour c = (y / 2 + 1) / 2 from column
// 0 up to the edge and 201 - c from there on, each odd line 0, but for the
// text's dots in 255.
void CheckFirstFrame(int64_t) {
  static bool checked = false;
  if (checked || !pc::VgaCurrentGeometry().graphics) return;
  checked = true;
  int out_of_place = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < 400; ++y) {
    const int left = (y / 2 + 1) / 2, right = 201 - left;
    bool past_edge = false;
    for (int x = 0; x < 320; ++x) {
      int index = pc::VgaPlaneByte(x % 4, static_cast<uint16_t>(y * 80 + x / 4));
      if (index == 255) continue;
      bool in_place;
      if (y % 2) {
        in_place = index == 0;
      } else {
        past_edge = past_edge || (index == right && left != right);
        in_place = index == (past_edge ? right : left);
      }
      if (!in_place && out_of_place++ == 0) first_x = x, first_y = y;
    }
  }
  std::fprintf(stderr, "first frame: %d pixels out of place, first at %d,%d\n", out_of_place, first_x, first_y);
}

TEST(Intro2DeathTest, TheFirstFrameFillsEveryLineToItsEdge) {
  EXPECT_EXIT(RunIntro({{"VPC_KEYS", "0:Esc"}}, [] { pc::VgaWatchRetraces(CheckFirstFrame); }),
              testing::ExitedWithCode(0), "first frame: 0 pixels out of place");
}

}  // namespace
