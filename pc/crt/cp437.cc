#include "pc/crt/cp437.h"

#include <iconv.h>

#include <array>
#include <unordered_map>

namespace pc {
namespace {

// iconv's CP437 leaves the codes below 32 and 127 as controls; the screen
// shows these glyphs for them.
constexpr char32_t kLowGlyphs[32] = {
    U' ',     U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};
constexpr char32_t kHouse = U'\u2302';

struct Tables {
  std::array<char32_t, 256> to_unicode{};
  std::unordered_map<char32_t, uint8_t> to_cp437;
};

Tables BuildTables() {
  Tables t;
  for (int c = 0; c < 32; ++c) t.to_unicode[c] = kLowGlyphs[c];
  for (int c = 32; c < 127; ++c) t.to_unicode[c] = static_cast<char32_t>(c);
  t.to_unicode[127] = kHouse;
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  for (int c = 128; c < 256; ++c) {
    char in = static_cast<char>(c);
    uint8_t out[4] = {};
    char* in_p = &in;
    char* out_p = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    char32_t cp = U'?';
    if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1))
      cp = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    t.to_unicode[c] = cp;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  for (int c = 255; c >= 1; --c) t.to_cp437[t.to_unicode[c]] = static_cast<uint8_t>(c);
  return t;
}

const Tables& GetTables() {
  static const Tables tables = BuildTables();
  return tables;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) { return GetTables().to_unicode[code]; }

int UnicodeToCp437(char32_t cp) {
  const auto& map = GetTables().to_cp437;
  auto it = map.find(cp);
  return it == map.end() ? -1 : it->second;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace pc
