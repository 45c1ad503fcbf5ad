#include "pc/crt/key_decoder.h"

#include "pc/crt/cp437.h"

namespace pc {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr std::size_t kMaxParams = 16;

// ESC [ n ~ as xterm, rxvt and the Linux console number their keys.
uint8_t TildeKeyScan(int n) {
  switch (n) {
    case 1: case 7: return kScanHome;
    case 2: return kScanInsert;
    case 3: return kScanDelete;
    case 4: case 8: return kScanEnd;
    case 5: return kScanPageUp;
    case 6: return kScanPageDown;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(kScanF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(kScanF1 + 5 + n - 17);
    default: return 0;
  }
}

// The final letter of ESC [ and ESC O key sequences.
uint8_t LetterKeyScan(uint8_t letter) {
  switch (letter) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P': case 'Q': case 'R': case 'S': return static_cast<uint8_t>(kScanF1 + letter - 'P');
    default: return 0;
  }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) {
    uint8_t b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kGround:
        Ground(b);
        break;
      case State::kEscape:
        if (b == '[') {
          state_ = State::kCsi;
          params_.clear();
        } else if (b == 'O') {
          state_ = State::kSs3;
        } else {
          // ESC then something else: the Esc key, then that key (Alt is lost).
          sink_({kEsc, kScanEsc});
          state_ = State::kGround;
          Ground(b);
        }
        break;
      case State::kCsi:
        if (b == '[' && params_.empty()) {
          state_ = State::kCsiBracket;
        } else if (b >= 0x20 && b < 0x40) {
          if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
        } else if (b >= 0x40 && b < 0x7F) {
          state_ = State::kGround;
          CsiFinal(b);
        } else {
          state_ = State::kGround;
          Ground(b);
        }
        break;
      case State::kCsiBracket:
        // The Linux console's F1 to F5: ESC [ [ A to E.
        state_ = State::kGround;
        if (b >= 'A' && b <= 'E') Extended(static_cast<uint8_t>(kScanF1 + b - 'A'));
        break;
      case State::kSs3:
        state_ = State::kGround;
        if (b == 'M') {
          sink_({13, kScanEnter});
        } else if (uint8_t scan = LetterKeyScan(b)) {
          Extended(scan);
        }
        break;
      case State::kUtf8:
        if ((b & 0xC0) != 0x80) {
          state_ = State::kGround;
          Ground(b);
          break;
        }
        utf8_cp_ = utf8_cp_ << 6 | (b & 0x3F);
        if (--utf8_left_ == 0) {
          state_ = State::kGround;
          int code = UnicodeToCp437(utf8_cp_);
          if (code >= 128) sink_({static_cast<uint8_t>(code), 0});
        }
        break;
    }
  }
}

void KeyDecoder::Ground(uint8_t b) {
  if (b == kEsc) {
    state_ = State::kEscape;
  } else if (b == 0x7F) {
    sink_({8, kScanBackspace});  // what most terminals send for Backspace
  } else if (b >= 0xC0 && b < 0xF8) {
    state_ = State::kUtf8;
    utf8_left_ = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    utf8_cp_ = b & (0x3F >> utf8_left_);
  } else if (b < 0x80) {
    sink_({b, ScanCodeOf(b)});
  }
}

void KeyDecoder::CsiFinal(uint8_t final_byte) {
  // Modifiers (ESC [ 1 ; 5 A) are read past: the PC key is the same.
  int first = 0;
  for (char c : params_) {
    if (c < '0' || c > '9') break;
    first = first * 10 + (c - '0');
    if (first > 1000) break;
  }
  uint8_t scan = final_byte == '~' ? TildeKeyScan(first) : LetterKeyScan(final_byte);
  if (scan) Extended(scan);
}

void KeyDecoder::Flush() {
  if (state_ == State::kEscape) sink_({kEsc, kScanEsc});
  state_ = State::kGround;
}

}  // namespace pc
