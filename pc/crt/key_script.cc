#include "pc/crt/key_script.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pc {
namespace {

struct NamedKey {
  const char* name;
  PcKey key;
};
constexpr NamedKey kNamedKeys[] = {
    {"Esc", {27, kScanEsc}},         {"Enter", {13, kScanEnter}},
    {"Space", {' ', kScanSpace}},    {"Tab", {9, kScanTab}},
    {"Backspace", {8, kScanBackspace}}, {"Up", {0, kScanUp}},
    {"Down", {0, kScanDown}},        {"Left", {0, kScanLeft}},
    {"Right", {0, kScanRight}},
};

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                std::tolower(static_cast<unsigned char>(y)); });
}

std::optional<PcKey> ParseKey(std::string_view text) {
  if (text.size() == 1) {
    uint8_t c = static_cast<uint8_t>(text[0]);
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    return PcKey{c, ScanCodeOf(c)};
  }
  for (const NamedKey& named : kNamedKeys)
    if (SameWord(text, named.name)) return named.key;
  if (text.size() >= 2 && (text[0] == 'F' || text[0] == 'f')) {
    std::string_view digits = text.substr(1);
    if (digits == "10") return PcKey{0, static_cast<uint8_t>(kScanF1 + 9)};
    if (digits.size() == 1 && digits[0] >= '1' && digits[0] <= '9')
      return PcKey{0, static_cast<uint8_t>(kScanF1 + digits[0] - '1')};
  }
  return std::nullopt;
}

// Seconds with up to six decimals, as microseconds.
std::optional<int64_t> ParseSeconds(std::string_view text) {
  int64_t whole = 0, fraction = 0, scale = 1000000;
  std::size_t i = 0;
  bool digits = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    whole = whole * 10 + (text[i] - '0');
    digits = true;
    if (whole > 100000000) return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      digits = true;
      if (scale > 1) {
        scale /= 10;
        fraction += (text[i] - '0') * scale;
      }
    }
  }
  if (!digits || i != text.size()) return std::nullopt;
  return whole * 1000000 + fraction;
}

}  // namespace

std::optional<std::vector<ScriptedKey>> ParseKeyScript(std::string_view text) {
  std::vector<ScriptedKey> keys;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t colon = text.find(':', pos);
    if (colon == std::string_view::npos) return std::nullopt;
    auto at_us = ParseSeconds(text.substr(pos, colon - pos));
    if (!at_us) return std::nullopt;
    // A key of one character may itself be "," or ":"; a name runs to the
    // next comma.
    std::size_t key_start = colon + 1;
    std::size_t key_end = key_start + 1 < text.size() && text[key_start + 1] != ','
                              ? text.find(',', key_start)
                              : key_start + 1;
    if (key_end == std::string_view::npos || key_end > text.size()) key_end = text.size();
    auto key = ParseKey(text.substr(key_start, key_end - key_start));
    if (!key) return std::nullopt;
    keys.push_back({*at_us, *key});
    if (key_end == text.size()) break;
    pos = key_end + 1;  // past the comma
    if (pos == text.size()) return std::nullopt;
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at_us < b.at_us; });
  return keys;
}

void KeyScript::Load(std::vector<ScriptedKey> keys) {
  keys_ = std::move(keys);
  next_ = 0;
}

void KeyScript::Serve(int64_t now_us) {
  while (next_ < keys_.size() && keys_[next_].at_us <= now_us) PressKey(keys_[next_++].key);
}

int64_t KeyScript::NextDeadline() const {
  return next_ < keys_.size() ? keys_[next_].at_us : INT64_MAX;
}

}  // namespace pc
