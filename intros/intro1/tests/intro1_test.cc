// The first intro run in a child process at instant speed, with keys
// pressed at chosen moments; the child reports how and when it ended.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cinttypes>
#include <cstdio>
#include <functional>

#include "intros/intro1/intro1.h"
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
  char name[] = "intro1";
  char* argv[] = {name, nullptr};
  pc::PcStartup(1, argv);
  pc::AtPcEnd(Report);
  if (before) before();
  intro1::RunIntro();
}

TEST(Intro1DeathTest, WithoutAVgaItEndsWithLevelOneInTextMode) {
  EXPECT_EXIT(RunIntro({{"VPC_VGA", "off"}}), testing::ExitedWithCode(1), "end at 0 ms in text mode 3");
}

// Checked once a character, every eighth frame: Esc tapped between the
// checks is never seen, Esc held is seen at the next one. The x typed on
// the way stays in the buffer.
TEST(Intro1DeathTest, EscHeldEndsItAndEscTappedBetweenChecksDoesNot) {
  static EscPlayer player(2000000);
  EXPECT_EXIT(RunIntro({}, [] { pc::AddWaitClient(&player); }), testing::ExitedWithCode(0),
              "end at 2(0[0-9][0-9]|1[01][0-9]) ms in text mode 3, buffer 'x'");
}

// Esc held across the ends of retraces 3 to 5 of every character (where a
// program that looked every frame would see it) and let go before the
// eighth, then, from character 10 on, held for good.
class HeldAcrossFrameChecks : public pc::WaitClient {
 public:
  // The n-th end of a retrace (from 1) since mode 13h was set: line 414 of
  // the first 449-line frame at 31468.75 lines a second, then a frame on.
  static int64_t RetraceEnd(int n) { return static_cast<int64_t>((414 + (n - 1) * 449) * 1e6 / 31468.75); }
  static constexpr int kFrameUs = 14268;
  static constexpr int kHeldForGood = 10;

  void Serve(int64_t now) override {
    while (NextEvent() <= now) {
      if (!down_) {
        pc::KbdDown(pc::kScanEsc);
      } else {
        pc::KbdUp(pc::kScanEsc);
        ++character_;
      }
      down_ = !down_;
    }
  }
  int64_t NextDeadline() const override { return NextEvent(); }

 private:
  int64_t NextEvent() const {
    if (down_ && character_ == kHeldForGood) return INT64_MAX;
    return down_ ? RetraceEnd(8 * character_ + 5) + kFrameUs / 2 : RetraceEnd(8 * character_ + 3) - kFrameUs / 2;
  }
  int character_ = 0;
  bool down_ = false;
};

// Esc is looked at once a character, after its eighth frame: held across
// the other frames' ends it changes nothing, and held for good from
// character 10 it ends the program at that character's own look, right
// after the 88th retrace.
TEST(Intro1DeathTest, EscHeldAcrossTheOtherFramesOfACharacterIsNotSeen) {
  static HeldAcrossFrameChecks player;
  char expected[64];
  std::snprintf(expected, sizeof expected, "end at %d ms in text mode 3",
                static_cast<int>(HeldAcrossFrameChecks::RetraceEnd(88) / 1000));
  EXPECT_EXIT(RunIntro({}, [] { pc::AddWaitClient(&player); }), testing::ExitedWithCode(0), expected);
}

TEST(Intro1DeathTest, WithoutMemoryForThePictureItGoesBackToTextWithLevelOne) {
  auto take_memory = [] {
    uint16_t largest = 0;
    pc::DosAllocate(0xFFFF, &largest);
    ASSERT_NE(pc::DosAllocate(static_cast<uint16_t>(largest - 4000)), 0);
  };
  EXPECT_EXIT(RunIntro({}, take_memory), testing::ExitedWithCode(1), "end at 0 ms in text mode 3");
}

}  // namespace
