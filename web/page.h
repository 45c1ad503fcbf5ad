// The page's terminal: what the show sends, from the bridge's WebSocket,
// goes through the client side of telnet and then to the ANSI emulator
// that draws the door's own local screen; a cursor position question
// (ESC [ 6 n, the line's character set probe) is answered from the
// emulator's cursor, as the PC terminal program the page is: a code-page
// terminal, on which every byte is a glyph of its own. Keys become the
// bytes such a terminal sends. The screen is drawn as the screen dump
// draws it, with blink and the cursor as the VGA shows them.
//
// No I/O and no clock: the page's script hands it bytes, keys and the
// time, and sends what it gives back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/crt/dump.h"
#include "pc/display/scaler.h"

namespace web {

// The client side of telnet for a terminal that wants the session binary
// and unechoed both ways: the show's own offers (binary, suppress-go-ahead,
// echo) are taken, every other option refused. Never fails on input and
// gives the same result however the input is split.
class TelnetClient {
 public:
  // The show's bytes in; its data appended to `data`, the answers owed to
  // it appended to `answers`.
  void Receive(const uint8_t* bytes, size_t n, std::string& data, std::string& answers);
  // A key's bytes as they go on the connection: IAC doubled, CR as an NVT
  // sends it while this side has not agreed to send binary.
  void Send(std::string_view bytes, std::string& out) const;

  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                           kSe = 240;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3;

 private:
  enum class Scan : uint8_t { kData, kIac, kOption, kSb, kSbIac };
  static bool TheyMay(uint8_t option) { return option == kBinary || option == kSga || option == kEcho; }
  static bool WeMay(uint8_t option) { return option == kBinary || option == kSga; }

  Scan scan_ = Scan::kData;
  uint8_t verb_ = 0;
  bool after_cr_ = false;
  bool they_do_[256] = {};  // options in force on the show's side
  bool we_do_[256] = {};    // on ours
};

// Keys as the page's script names them: a Unicode character, or one of
// these.
enum class NamedKey : int {
  kEnter = -1,
  kEscape = -2,
  kBackspace = -3,
  kTab = -4,
  kUp = -5,
  kDown = -6,
  kRight = -7,
  kLeft = -8,
};

// The bytes a PC terminal sends for a key: a CP437 character as its code,
// Ctrl with a letter as its control code (`ctrl`), the arrows as ANSI
// cursor keys. A character the code page lacks sends nothing.
std::string KeyBytes(int key, bool ctrl);

// The VGA's blink in text mode, from its frame counter: at 70.09 frames a
// second the cursor is shown for 8 frames and hidden for 8, blinking text
// for 16 and 16.
inline constexpr double kFramesPerSecond = 25175000.0 / (800 * 449);
inline constexpr int kCursorFrames = 8;
inline constexpr int kBlinkFrames = 16;
// The mode 3 cursor: scan lines 13 and 14 of the cell's 16.
inline constexpr int kCursorFirstLine = 13, kCursorLastLine = 14;

class Page {
 public:
  // A blank screen, light grey on black, the emulator as the door starts it.
  Page();
  // The show's bytes; `answers` gets what goes back on the connection.
  void Receive(const uint8_t* bytes, size_t n, std::string& answers);
  void Key(int key, bool ctrl, std::string& out) const;
  // The call ended: the cursor is no longer shown.
  void End() { ended_ = true; }

  // The screen at `now_ms` (the page's clock, which sets the blink phase)
  // scaled into a `width` x `height` picture of four bytes a pixel, red
  // first, as a canvas holds them. True when it differs from the picture
  // the last call gave, which stays as it was otherwise.
  bool Draw(double now_ms, int width, int height);
  const std::vector<uint32_t>& Picture() const { return rgba_; }

  // The cursor position reports the page gave, row ; column each.
  const std::string& Reports() const { return reports_; }

 private:
  void Show(std::string_view text);
  void Answer(std::string& answers);

  TelnetClient telnet_;
  // How much of ESC [ 6 n the show's data ends in, held until it is whole
  // or turns out to be something else.
  size_t question_matched_ = 0;
  std::string reports_;
  bool ended_ = false;
  bool changed_ = true;
  int shown_phase_ = -1;
  pc::ScreenPicture screen_;
  pc::VgaFrame frame_;
  pc::FrameScaler scaler_;
  uint32_t mapped_[256] = {};
  std::vector<uint32_t> rgba_;
  int width_ = 0, height_ = 0;
};

}  // namespace web
