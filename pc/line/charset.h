// CP437 for a caller whose terminal speaks UTF-8 (the line option
// charset=utf8). The program keeps talking CP437; the line turns what it
// sends into UTF-8 and what the caller types back into CP437.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The program's bytes as UTF-8. Codes 0 to 126 stay as they are: ASCII, and
// the controls (ESC and its sequences, CR, LF, BEL, BS ...), which a caller's
// terminal acts on, so their CP437 glyphs are never sent. 127 and 128 to 255
// become their glyphs' characters. Stateless, so any split works.
class Utf8Encoder {
 public:
  // The most bytes one code becomes.
  static constexpr size_t kMaxSize = 3;

  // How many bytes `code` becomes.
  static size_t Size(uint8_t code) { return Table().size[code]; }
  // Writes the UTF-8 form of as much of `data` as fits whole in `room`
  // bytes at `out`; returns how many bytes of `data` it took and sets
  // `written`.
  static size_t Encode(const uint8_t* data, size_t n, uint8_t* out, size_t room, size_t& written);

 private:
  struct Codes {
    uint8_t size[256];
    uint8_t bytes[256][4];  // kMaxSize and a spare, so a code is one 4-byte copy
  };
  static const Codes& Table();
};

// UTF-8 from the caller as CP437, fed in pieces split anywhere. ASCII (DEL
// included, which many keyboards send for backspace) passes as it is; a
// character CP437 lacks, a malformed sequence and each byte of one that
// cannot start a character become "?". Only characters that are CP437's
// glyphs 127 to 255 come back as those codes: a caller's smiley must not
// reach the program as the control Ctrl-A.
class Utf8Decoder {
 public:
  // An unfinished character is carried from one piece to the next, and the
  // "?" of one broken by the next piece comes out with it: a piece of n
  // bytes gives at most n + kMaxGrowth bytes, and never more in all than
  // came in.
  static constexpr size_t kMaxGrowth = 1;

  // Decodes `data` into `out` (room for n + kMaxGrowth) and returns how many
  // bytes it wrote.
  size_t Decode(const uint8_t* data, size_t n, uint8_t* out);

 private:
  char32_t code_point_ = 0;
  int needed_ = 0;  // continuation bytes still to come
  int seen_ = 0;    // continuation bytes taken
  uint8_t lower_ = 0x80, upper_ = 0xBF;  // the next continuation byte's range
};

}  // namespace pc
