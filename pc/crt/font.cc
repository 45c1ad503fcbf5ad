#include "pc/crt/font.h"

#include <zlib.h>

#include <algorithm>
#include <unordered_map>

#include "pc/crt/cp437.h"
#include "pc/settings/settings.h"

namespace pc {
namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTable = 0x02;
constexpr uint8_t kPsf1ModeHasSequences = 0x04;
constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSequence = 0xFE;
constexpr std::size_t kMaxFontBytes = 16 << 20;

constexpr char kVga16Path[] = "/usr/share/consolefonts/default8x16.psf.gz";
constexpr char kVga8Path[] = "/usr/share/consolefonts/cp865-8x8.psf.gz";
// The 8 x 8 ROM font is shipped only in code page 865, which has other
// letters at these three codes (o and O with a stroke, the currency sign
// where 437 has the cent, the yen and the right guillemet).
constexpr uint8_t kCp865Codes[] = {0x9B, 0x9D, 0xAF};
constexpr char kUnicode8Path[] = "/usr/share/consolefonts/Uni2-VGA8.psf.gz";


uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

std::optional<std::string> ReadGz(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string data;
  char chunk[65536];
  int n;
  while ((n = gzread(file, chunk, sizeof chunk)) > 0 && data.size() < kMaxFontBytes)
    data.append(chunk, static_cast<std::size_t>(n));
  bool ok = n >= 0;
  gzclose(file);
  if (!ok) return std::nullopt;
  return data;
}

// Decodes one UTF-8 character at `at`; 0 when malformed.
char32_t NextUtf8(const std::string& b, std::size_t& at, std::size_t end) {
  uint8_t first = static_cast<uint8_t>(b[at++]);
  int more = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  char32_t cp = more ? first & (0x3F >> more) : first;
  for (; more > 0; --more) {
    if (at >= end) return 0;
    cp = cp << 6 | (static_cast<uint8_t>(b[at++]) & 0x3F);
  }
  return cp;
}

struct Parsed {
  std::size_t glyph_count = 0, glyph_bytes = 0, height = 0, glyphs_at = 0;
  // Each Unicode character the font has, with its glyph number.
  std::unordered_map<char32_t, std::size_t> by_unicode;
};

std::optional<Parsed> ParsePsf(const std::string& b) {
  Parsed p;
  if (b.size() >= 4 && b.compare(0, 2, reinterpret_cast<const char*>(kPsf1Magic), 2) == 0) {
    uint8_t mode = static_cast<uint8_t>(b[2]);
    p.height = p.glyph_bytes = static_cast<uint8_t>(b[3]);
    p.glyph_count = mode & kPsf1Mode512 ? 512 : 256;
    p.glyphs_at = 4;
    std::size_t at = p.glyphs_at + p.glyph_count * p.glyph_bytes;
    if (at > b.size()) return std::nullopt;
    if (mode & (kPsf1ModeHasTable | kPsf1ModeHasSequences)) {
      for (std::size_t glyph = 0; glyph < p.glyph_count && at + 1 < b.size(); ++glyph) {
        bool in_sequence = false;
        for (; at + 1 < b.size(); at += 2) {
          uint16_t u = static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
          if (u == 0xFFFF) break;
          if (u == 0xFFFE) in_sequence = true;
          else if (!in_sequence) p.by_unicode.emplace(u, glyph);
        }
        at += 2;
      }
    }
    return p;
  }
  if (b.size() >= 32 && b.compare(0, 4, reinterpret_cast<const char*>(kPsf2Magic), 4) == 0) {
    uint32_t header_size = Le32(b, 8), flags = Le32(b, 12);
    p.glyph_count = Le32(b, 16);
    p.glyph_bytes = Le32(b, 20);
    p.height = Le32(b, 24);
    uint32_t width = Le32(b, 28);
    if (width != 8 || p.glyph_bytes != p.height || p.glyph_count > 65536) return std::nullopt;
    p.glyphs_at = header_size;
    std::size_t at = p.glyphs_at + p.glyph_count * p.glyph_bytes;
    if (at > b.size()) return std::nullopt;
    if (flags & kPsf2HasUnicodeTable) {
      for (std::size_t glyph = 0; glyph < p.glyph_count && at < b.size(); ++glyph) {
        bool in_sequence = false;
        while (at < b.size()) {
          uint8_t c = static_cast<uint8_t>(b[at]);
          if (c == kPsf2Separator) { ++at; break; }
          if (c == kPsf2StartSequence) { in_sequence = true; ++at; continue; }
          char32_t cp = NextUtf8(b, at, b.size());
          if (!in_sequence && cp) p.by_unicode.emplace(cp, glyph);
        }
      }
    }
    return p;
  }
  return std::nullopt;
}

// Fonts name the two pointers of codes 16 and 17 by either triangle.
char32_t AlternateOf(char32_t cp) {
  switch (cp) {
    case U'\u25BA': return U'\u25B6';
    case U'\u25C4': return U'\u25C0';
    default: return 0;
  }
}

// Fills the codes `font` lacks from `other`, scaling each glyph's rows.
void FillMissing(PcFont& font, const PcFont& other) {
  for (int code = 0; code < 256; ++code) {
    if (font.has[code] || !other.has[code]) continue;
    uint8_t* to = font.rows.data() + code * font.height;
    const uint8_t* from = other.Glyph(static_cast<uint8_t>(code));
    for (int row = 0; row < font.height; ++row) {
      int first = row * other.height / font.height;
      int last = std::max(first, (row + 1) * other.height / font.height - 1);
      uint8_t bits = 0;
      for (int r = first; r <= last; ++r) bits |= from[r];
      to[row] = bits;
    }
    font.has[code] = true;
  }
}

std::optional<PcFont> LoadRomFont(const std::string& path, const std::string& other_path) {
  auto font = LoadPcFont(path);
  if (!font) return font;
  if (auto other = LoadPcFont(other_path)) FillMissing(*font, *other);
  return font;
}

}  // namespace

std::optional<PcFont> LoadRomFont16() { return LoadRomFont(Font16Path(), Font8Path()); }

std::optional<PcFont> LoadRomFont8() {
  auto font = LoadRomFont(Font8Path(), Font16Path());
  if (!font || SettingText("VPC_FONT8")) return font;
  if (auto unicode = LoadPcFont(kUnicode8Path)) {
    for (uint8_t code : kCp865Codes) {
      if (!unicode->has[code]) continue;
      std::copy_n(unicode->Glyph(code), 8, font->rows.begin() + code * 8);
    }
  }
  return font;
}

std::optional<PcFont> LoadPcFont(const std::string& path) {
  auto bytes = ReadGz(path);
  if (!bytes) return std::nullopt;
  auto parsed = ParsePsf(*bytes);
  if (!parsed || parsed->height == 0 || parsed->height > 32) return std::nullopt;
  PcFont font;
  font.height = static_cast<int>(parsed->height);
  font.rows.assign(256 * parsed->height, 0);
  font.has.assign(256, false);
  for (int code = 0; code < 256; ++code) {
    std::size_t glyph;
    if (parsed->by_unicode.empty()) {
      glyph = static_cast<std::size_t>(code);  // no table: the font is in CP437 order
    } else {
      char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(code));
      auto it = parsed->by_unicode.find(cp);
      if (it == parsed->by_unicode.end()) it = parsed->by_unicode.find(AlternateOf(cp));
      if (it == parsed->by_unicode.end()) continue;
      glyph = it->second;
    }
    font.has[code] = true;
    if (glyph >= parsed->glyph_count) continue;
    const char* src = bytes->data() + parsed->glyphs_at + glyph * parsed->glyph_bytes;
    std::copy(src, src + parsed->height, font.rows.begin() + static_cast<std::ptrdiff_t>(code * parsed->height));
  }
  return font;
}

std::string Font16Path() { return SettingText("VPC_FONT16").value_or(kVga16Path); }

std::string Font8Path() { return SettingText("VPC_FONT8").value_or(kVga8Path); }

}  // namespace pc
