#include "pc/crt/keyboard.h"

#include <array>
#include <cstddef>

#include "pc/clock/clock.h"
#include "pc/kbd/kbd.h"

namespace pc {
namespace {

// The BIOS ring at 0040:001E holds 16 words and keeps one free.
constexpr std::size_t kBufferKeys = 15;

struct Keyboard {
  std::array<PcKey, kBufferKeys> buffer;
  std::size_t head, count;
};
Keyboard keyboard;

constexpr std::array<uint8_t, 128> BuildScanTable() {
  std::array<uint8_t, 128> t{};
  // Each row of the US layout, unshifted and shifted, from its first scan code.
  struct Row { uint8_t first; const char* plain; const char* shifted; };
  constexpr Row rows[] = {
      {0x02, "1234567890-=", "!@#$%^&*()_+"},
      {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  for (const Row& row : rows) {
    for (int i = 0; row.plain[i]; ++i) {
      t[static_cast<uint8_t>(row.plain[i])] = static_cast<uint8_t>(row.first + i);
      t[static_cast<uint8_t>(row.shifted[i])] = static_cast<uint8_t>(row.first + i);
    }
  }
  for (int c = 1; c <= 26; ++c) t[c] = t['a' + c - 1];
  t[27] = kScanEsc;
  t[8] = kScanBackspace;
  t[127] = kScanBackspace;
  t[9] = kScanTab;
  t[13] = kScanEnter;
  t[10] = kScanEnter;
  t[' '] = kScanSpace;
  return t;
}
constexpr std::array<uint8_t, 128> kScanOf = BuildScanTable();

}  // namespace

uint8_t ScanCodeOf(uint8_t ascii) { return ascii < 128 ? kScanOf[ascii] : 0; }

void PressKey(PcKey key) {
  KbdPress(key.scan, kScriptedHoldUs);
  BufferKey(key);
}

void PressTerminalKey(PcKey key) {
  KbdPress(key.scan, kTerminalHoldUs);
  BufferKey(key);
}

void BufferKey(PcKey key) {
  // A key is news for whoever waits: a wait for a key ends at once.
  NotifyEvent();
  if (keyboard.count == kBufferKeys) return;
  keyboard.buffer[(keyboard.head + keyboard.count) % kBufferKeys] = key;
  ++keyboard.count;
}

bool KeyInBuffer() { return keyboard.count > 0; }

PcKey TakeKey() {
  if (keyboard.count == 0) return {0, 0};
  PcKey key = keyboard.buffer[keyboard.head];
  keyboard.head = (keyboard.head + 1) % kBufferKeys;
  --keyboard.count;
  return key;
}

uint8_t LastScanCode() { return KbdData(); }

void KeyboardStartup() {
  keyboard = Keyboard{};
  KbdStartup();
}

}  // namespace pc
