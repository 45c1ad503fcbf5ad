// What the emulator's file (its text builders) and the dump's (its PNG
// file) reach of the PC besides the console. The page draws and writes no
// file, so none of it runs there; it is here so that those two files build
// as they are, for the browser and for the page's tests alike, without the
// rest of pc/. Each does what it would on a PC with no drives and no BIOS
// of its own.
#include <ctime>

#include "pc/cpu/cpu.h"
#include "pc/crt/font.h"
#include "pc/crt/png.h"
#include "pc/dos/dos.h"
#include "pc/rt/rt.h"
#include "web/rom_font.h"

namespace pc {

uint8_t FileMode = kAccessReadWrite;

namespace {

std::tm HostLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

void GetDate(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday) {
  const std::tm t = HostLocalTime();
  year = static_cast<uint16_t>(t.tm_year + 1900);
  month = static_cast<uint8_t>(t.tm_mon + 1);
  day = static_cast<uint8_t>(t.tm_mday);
  weekday = static_cast<uint8_t>(t.tm_wday);
}

void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
  const std::tm t = HostLocalTime();
  hour = static_cast<uint8_t>(t.tm_hour);
  minute = static_cast<uint8_t>(t.tm_min);
  second = static_cast<uint8_t>(t.tm_sec);
  hundredths = 0;
}

DosResult<uint16_t> GetFileAttr(std::string_view) { return {0, kDosInvalidDrive}; }

void Intr(uint8_t, Registers&) {}

std::string Font16Path() { return "the page's own copy"; }

std::optional<PcFont> LoadRomFont16() {
  PcFont font;
  font.height = 16;
  font.rows.assign(std::begin(web::kRomFont16), std::end(web::kRomFont16));
  font.has.assign(256, true);
  return font;
}

bool WritePalettePng(const std::string&, int, int, const std::vector<uint8_t>&, std::span<const uint32_t>) {
  return false;
}

}  // namespace pc
