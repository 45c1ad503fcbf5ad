#include "kit/colour_codes.h"

#include "kit/startup.h"
#include "terminal/local_terminal.h"

namespace kit {

using pc::Str255;

// The 144 attributes 00 to 8F and the five codes 90 to 94. The code's first
// digit is the background (8 is blink on black), its second the foreground.
// The entries x F for backgrounds 1 to 7 give bright on the background with
// no foreground of their own, and 89 to 8F repeat 81 to 87; so the table
// has always read, and screens drawn for it rely on it.
extern constexpr std::array<AtCode, kAtCodeCount> AtCodeTable = {{
    {"00", "\033[0m\033[0;30m"},
    {"01", "\033[0m\033[0;34m"},
    {"02", "\033[0m\033[0;32m"},
    {"03", "\033[0m\033[0;36m"},
    {"04", "\033[0m\033[0;31m"},
    {"05", "\033[0m\033[0;35m"},
    {"06", "\033[0m\033[0;33m"},
    {"07", "\033[0m\033[0;37m"},
    {"08", "\033[0m\033[1;30m"},
    {"09", "\033[0m\033[1;34m"},
    {"0A", "\033[0m\033[1;32m"},
    {"0B", "\033[0m\033[1;36m"},
    {"0C", "\033[0m\033[1;31m"},
    {"0D", "\033[0m\033[1;35m"},
    {"0E", "\033[0m\033[1;33m"},
    {"0F", "\033[0m\033[1;37m"},
    {"10", "\033[0;30;44m"},
    {"11", "\033[0;34;44m"},
    {"12", "\033[0;32;44m"},
    {"13", "\033[0;36;44m"},
    {"14", "\033[0;31;44m"},
    {"15", "\033[0;35;44m"},
    {"16", "\033[0;33;44m"},
    {"17", "\033[0;37;44m"},
    {"18", "\033[1;30;44m"},
    {"19", "\033[1;34;44m"},
    {"1A", "\033[1;32;44m"},
    {"1B", "\033[1;36;44m"},
    {"1C", "\033[1;31;44m"},
    {"1D", "\033[1;35;44m"},
    {"1E", "\033[1;33;44m"},
    {"1F", "\033[0;1;44m"},
    {"20", "\033[0;30;42m"},
    {"21", "\033[0;34;42m"},
    {"22", "\033[0;32;42m"},
    {"23", "\033[0;36;42m"},
    {"24", "\033[0;31;42m"},
    {"25", "\033[0;35;42m"},
    {"26", "\033[0;33;42m"},
    {"27", "\033[0;37;42m"},
    {"28", "\033[1;30;42m"},
    {"29", "\033[1;34;42m"},
    {"2A", "\033[1;32;42m"},
    {"2B", "\033[1;36;42m"},
    {"2C", "\033[1;31;42m"},
    {"2D", "\033[1;35;42m"},
    {"2E", "\033[1;33;42m"},
    {"2F", "\033[0;1;42m"},
    {"30", "\033[0;30;46m"},
    {"31", "\033[0;34;46m"},
    {"32", "\033[0;32;46m"},
    {"33", "\033[0;36;46m"},
    {"34", "\033[0;31;46m"},
    {"35", "\033[0;35;46m"},
    {"36", "\033[0;33;46m"},
    {"37", "\033[0;37;46m"},
    {"38", "\033[1;30;46m"},
    {"39", "\033[1;34;46m"},
    {"3A", "\033[1;32;46m"},
    {"3B", "\033[1;36;46m"},
    {"3C", "\033[1;31;46m"},
    {"3D", "\033[1;35;46m"},
    {"3E", "\033[1;33;46m"},
    {"3F", "\033[0;1;46m"},
    {"40", "\033[0;30;41m"},
    {"41", "\033[0;34;41m"},
    {"42", "\033[0;32;41m"},
    {"43", "\033[0;36;41m"},
    {"44", "\033[0;31;41m"},
    {"45", "\033[0;35;41m"},
    {"46", "\033[0;33;41m"},
    {"47", "\033[0;37;41m"},
    {"48", "\033[1;30;41m"},
    {"49", "\033[1;34;41m"},
    {"4A", "\033[1;32;41m"},
    {"4B", "\033[1;36;41m"},
    {"4C", "\033[1;31;41m"},
    {"4D", "\033[1;35;41m"},
    {"4E", "\033[1;33;41m"},
    {"4F", "\033[0;1;41m"},
    {"50", "\033[0;30;45m"},
    {"51", "\033[0;34;45m"},
    {"52", "\033[0;32;45m"},
    {"53", "\033[0;36;45m"},
    {"54", "\033[0;31;45m"},
    {"55", "\033[0;35;45m"},
    {"56", "\033[0;33;45m"},
    {"57", "\033[0;37;45m"},
    {"58", "\033[1;30;45m"},
    {"59", "\033[1;34;45m"},
    {"5A", "\033[1;32;45m"},
    {"5B", "\033[1;36;45m"},
    {"5C", "\033[1;31;45m"},
    {"5D", "\033[1;35;45m"},
    {"5E", "\033[1;33;45m"},
    {"5F", "\033[0;1;45m"},
    {"60", "\033[0;30;43m"},
    {"61", "\033[0;34;43m"},
    {"62", "\033[0;32;43m"},
    {"63", "\033[0;36;43m"},
    {"64", "\033[0;31;43m"},
    {"65", "\033[0;35;43m"},
    {"66", "\033[0;33;43m"},
    {"67", "\033[0;37;43m"},
    {"68", "\033[1;30;43m"},
    {"69", "\033[1;34;43m"},
    {"6A", "\033[1;32;43m"},
    {"6B", "\033[1;36;43m"},
    {"6C", "\033[1;31;43m"},
    {"6D", "\033[1;35;43m"},
    {"6E", "\033[1;33;43m"},
    {"6F", "\033[0;1;43m"},
    {"70", "\033[0;30;47m"},
    {"71", "\033[0;34;47m"},
    {"72", "\033[0;32;47m"},
    {"73", "\033[0;36;47m"},
    {"74", "\033[0;31;47m"},
    {"75", "\033[0;35;47m"},
    {"76", "\033[0;33;47m"},
    {"77", "\033[0;37;47m"},
    {"78", "\033[1;30;47m"},
    {"79", "\033[1;34;47m"},
    {"7A", "\033[1;32;47m"},
    {"7B", "\033[1;36;47m"},
    {"7C", "\033[1;31;47m"},
    {"7D", "\033[1;35;47m"},
    {"7E", "\033[1;33;47m"},
    {"7F", "\033[0;1;47m"},
    {"80", "\033[0;30m\033[5m"},
    {"81", "\033[0;34m\033[5m"},
    {"82", "\033[0;32m\033[5m"},
    {"83", "\033[0;36m\033[5m"},
    {"84", "\033[0;31m\033[5m"},
    {"85", "\033[0;35m\033[5m"},
    {"86", "\033[0;33m\033[5m"},
    {"87", "\033[0;37m\033[5m"},
    {"88", "\033[1;30m\033[5m"},
    {"89", "\033[0;34m\033[5m"},
    {"8A", "\033[0;32m\033[5m"},
    {"8B", "\033[0;36m\033[5m"},
    {"8C", "\033[0;31m\033[5m"},
    {"8D", "\033[0;35m\033[5m"},
    {"8E", "\033[0;33m\033[5m"},
    {"8F", "\033[0;37m\033[5m"},
    {"90", "\033[00m"},
    {"91", ""},
    {"92", ""},
    {"93", ""},
    {"94", ""},
}};

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
char Upper(uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

// The colour a pipe code stands for, with AnsiEnabled on.
Str255 PipeCodeText(int n) {
  if (n <= 15) return terminal::ColourText(static_cast<uint8_t>(n)) + "m";
  if (n >= 20 && n <= 35) return terminal::ColourText(static_cast<uint8_t>(n - 20 + 128)) + "m";
  if (n >= 40 && n <= 47) return terminal::BackgroundText(static_cast<uint8_t>(n - 40), false) + "m";
  if (n >= 51 && n <= 54) return Str255(Kit.BbsConfig.UserColor(n - 50));
  return {};
}

Str255 AtCodeText(std::string_view code) {
  if (code >= "91" && code <= "94") return Kit.BbsConfig.UserColor(code[1] - '0');
  const AtCode* entry = FindAtCode(code);
  return entry ? Str255(entry->text) : Str255();
}

}  // namespace

const AtCode* FindAtCode(std::string_view code) {
  for (const AtCode& entry : AtCodeTable) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

void TranslatePipeCodes(Str255& text) {
  Str255 result;
  std::string_view rest = text.view();
  for (std::size_t p; (p = rest.find('|')) != std::string_view::npos;) {
    const auto first = static_cast<uint8_t>(p + 1 < rest.size() ? rest[p + 1] : 0);
    const auto second = static_cast<uint8_t>(p + 2 < rest.size() ? rest[p + 2] : 0);
    if (first >= '0' && first <= '5' && IsDigit(second)) {
      result += rest.substr(0, p);
      if (Kit.AnsiEnabled) result += PipeCodeText((first - '0') * 10 + (second - '0'));
      rest.remove_prefix(p + 3);
    } else {
      result += rest.substr(0, p + 1);
      rest.remove_prefix(p + 1);
    }
  }
  result += rest;
  text = result;
}

void TranslateAtCodes(Str255& text) {
  Str255 result;
  std::string_view rest = text.view();
  for (std::size_t p; (p = rest.find('@')) != std::string_view::npos;) {
    const auto x = static_cast<uint8_t>(p + 1 < rest.size() ? rest[p + 1] : 0);
    const auto high = static_cast<uint8_t>(p + 2 < rest.size() ? rest[p + 2] : 0);
    const auto low = static_cast<uint8_t>(p + 3 < rest.size() ? rest[p + 3] : 0);
    if ((x == 'X' || x == 'x') && IsDigit(high) && IsHexDigit(low)) {
      result += rest.substr(0, p);
      const char code[2] = {static_cast<char>(high), Upper(low)};
      if (Kit.AnsiEnabled) result += AtCodeText(std::string_view(code, 2));
      rest.remove_prefix(p + 4);
    } else {
      result += rest.substr(0, p + 1);
      rest.remove_prefix(p + 1);
    }
  }
  result += rest;
  text = result;
}

}  // namespace kit
