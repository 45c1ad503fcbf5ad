// Turns what a terminal sends for its keys into PC keystrokes: printable
// characters (UTF-8 mapped to CP437), control characters, and the escape
// sequences of arrows, editing keys and F1 to F10 as extended keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/crt/keyboard.h"

namespace pc {

class KeyDecoder {
 public:
  using Sink = std::function<void(PcKey)>;
  explicit KeyDecoder(Sink sink) : sink_(std::move(sink)) {}

  // Any bytes, split anywhere; never fails. Unknown sequences are dropped.
  void Feed(std::string_view bytes);
  // The terminal has gone quiet: an ESC still waiting for its sequence was
  // the Esc key by itself.
  void Flush();
  bool Pending() const { return state_ != State::kGround; }

 private:
  enum class State { kGround, kEscape, kCsi, kCsiBracket, kSs3, kUtf8 };
  void Ground(uint8_t b);
  void CsiFinal(uint8_t final_byte);
  void Extended(uint8_t scan) { sink_({0, scan}); }

  Sink sink_;
  State state_ = State::kGround;
  std::string params_;
  char32_t utf8_cp_ = 0;
  int utf8_left_ = 0;
};

}  // namespace pc
