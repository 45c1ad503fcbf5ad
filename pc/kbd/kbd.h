// The keyboard controller's data port, 60h: the last scan code (set 1) the
// keyboard sent, a make code while a key goes down, its break code (make +
// 80h) when it comes up. Reading it changes nothing.
//
// Keys come from three places, and each tells of its release differently:
// the key script and the terminal give no key-up, so their keys count as
// held for a while (a repeat of the same key holds it on), and the window
// gives real key-downs and key-ups.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr uint16_t kKbdDataPort = 0x60;
inline constexpr uint8_t kScanBreak = 0x80;
// A scripted key is released a quarter of a second after it is pressed.
inline constexpr int64_t kScriptedHoldUs = 250000;
// A terminal sends nothing when a key comes up; a key held down repeats
// after about half a second, every few tens of milliseconds after that.
inline constexpr int64_t kTerminalHoldUs = 500000;

// A press whose release comes `hold_us` of PC time later, unless the same
// key is pressed again before then.
void KbdPress(uint8_t scan, int64_t hold_us);
// A real key-down and key-up.
void KbdDown(uint8_t scan);
void KbdUp(uint8_t scan);

// What port 60h reads now.
uint8_t KbdData();

void KbdStartup();

}  // namespace pc
