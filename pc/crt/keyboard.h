// The keyboard as the BIOS keeps it: a buffer of keystrokes (character and
// scan code) and the last scan code the keyboard controller received, which
// port 60h gives back.
#pragma once

#include <cstdint>

namespace pc {

// A keystroke: the character, or 0 for an extended key, and its scan code
// (set 1, US layout).
struct PcKey {
  uint8_t ascii;
  uint8_t scan;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

inline constexpr uint8_t kScanEsc = 0x01;
inline constexpr uint8_t kScanBackspace = 0x0E;
inline constexpr uint8_t kScanTab = 0x0F;
inline constexpr uint8_t kScanEnter = 0x1C;
inline constexpr uint8_t kScanSpace = 0x39;
inline constexpr uint8_t kScanF1 = 0x3B;  // F1 to F10 follow on
inline constexpr uint8_t kScanHome = 0x47;
inline constexpr uint8_t kScanUp = 0x48;
inline constexpr uint8_t kScanPageUp = 0x49;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanRight = 0x4D;
inline constexpr uint8_t kScanEnd = 0x4F;
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanPageDown = 0x51;
inline constexpr uint8_t kScanInsert = 0x52;
inline constexpr uint8_t kScanDelete = 0x53;
inline constexpr uint8_t kBreakBit = 0x80;

// The key's scan code on a US keyboard for a character (control characters
// as their Ctrl-letter), 0 when no key makes it.
uint8_t ScanCodeOf(uint8_t ascii);

// A key is pressed: it goes into the buffer (dropped when the buffer is full,
// as the BIOS does) and its make code reaches the controller; the break code
// follows a quarter of a second later.
void PressKey(PcKey key);
// A key typed on the terminal: as PressKey, held for as long as a terminal's
// key counts as held (pc/kbd).
void PressTerminalKey(PcKey key);
// Into the buffer only: the controller hears of the key by other means.
void BufferKey(PcKey key);
bool KeyInBuffer();
PcKey TakeKey();  // {0, 0} when the buffer is empty

// What port 60h reads: the make code of the last key, its break code once
// released.
uint8_t LastScanCode();

void KeyboardStartup();

}  // namespace pc
