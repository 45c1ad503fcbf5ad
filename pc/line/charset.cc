#include "pc/line/charset.h"

#include <cstring>
#include <string>

#include "pc/crt/cp437.h"

namespace pc {

const Utf8Encoder::Codes& Utf8Encoder::Table() {
  static const Codes codes = [] {
    Codes c{};
    for (int code = 0; code < 256; ++code) {
      std::string utf8;
      if (code < 127) {
        utf8 += static_cast<char>(code);
      } else {
        AppendCp437AsUtf8(utf8, static_cast<uint8_t>(code));
      }
      c.size[code] = static_cast<uint8_t>(utf8.size());
      for (size_t i = 0; i < utf8.size() && i < kMaxSize; ++i) c.bytes[code][i] = static_cast<uint8_t>(utf8[i]);
    }
    return c;
  }();
  return codes;
}

size_t Utf8Encoder::Encode(const uint8_t* data, size_t n, uint8_t* out, size_t room, size_t& written) {
  const Codes& codes = Table();
  size_t i = 0, o = 0;
  while (i < n) {
    // Runs of ASCII, most of any screen, go by the word.
    if (n - i >= 8 && room - o >= 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      // No byte of 0x7F or above: none has its top bit set, even plus one.
      if (((word | (word + 0x0101010101010101ULL)) & 0x8080808080808080ULL) == 0) {
        std::memcpy(out + o, &word, 8);
        i += 8;
        o += 8;
        continue;
      }
    }
    uint8_t code = data[i];
    size_t size = codes.size[code];
    if (size > room - o) break;
    if (room - o >= 4) {
      std::memcpy(out + o, codes.bytes[code], 4);
    } else {
      std::memcpy(out + o, codes.bytes[code], size);
    }
    o += size;
    ++i;
  }
  written = o;
  return i;
}

namespace {

uint8_t ToCp437(char32_t cp) {
  int code = UnicodeToCp437(cp);
  return code >= 127 ? static_cast<uint8_t>(code) : '?';
}

}  // namespace

// Follows the decoding algorithm of the WHATWG Encoding Standard: the
// ranges of the second byte rule out overlong forms, surrogates and code
// points past U+10FFFF, and a byte that breaks a sequence ends it and is
// then taken on its own.
size_t Utf8Decoder::Decode(const uint8_t* data, size_t n, uint8_t* out) {
  uint8_t* start = out;
  for (size_t i = 0; i < n;) {
    uint8_t byte = data[i];
    if (needed_ == 0) {
      ++i;
      if (byte < 0x80) {
        *out++ = byte;
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
        code_point_ = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower_ = 0xA0;
        if (byte == 0xED) upper_ = 0x9F;
        needed_ = 2;
        code_point_ = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower_ = 0x90;
        if (byte == 0xF4) upper_ = 0x8F;
        needed_ = 3;
        code_point_ = byte & 0x07;
      } else {
        *out++ = '?';
      }
      continue;
    }
    if (byte < lower_ || byte > upper_) {
      // The broken sequence is one "?"; this byte starts afresh.
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      *out++ = '?';
      continue;
    }
    ++i;
    lower_ = 0x80;
    upper_ = 0xBF;
    code_point_ = code_point_ << 6 | (byte & 0x3F);
    if (++seen_ == needed_) {
      *out++ = ToCp437(code_point_);
      needed_ = seen_ = 0;
    }
  }
  return static_cast<size_t>(out - start);
}

}  // namespace pc
