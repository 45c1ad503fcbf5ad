// The three passes of the console on any text: never a fault, never more
// than 255 characters, whatever the text and the call's records hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kit/kit.h"
#include "pc/pc.h"
#include "terminal/local_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    setenv("VPC_SCREEN", "none", 1);
    setenv("VPC_SPEED", "instant", 1);
    static char name[] = "codes_fuzz";
    static char* argv[] = {name, nullptr};
    pc::PcStartup(1, argv);
    terminal::LocalTerminalStartup();
    kit::KitStateStartup();
    // No files: the conference and call-counter macros find none.
    kit::Kit.BbsHomeDir = "/nonexistent/";
    return true;
  }();
  (void)started;
  if (size < 2) return 0;
  // The first bytes pick the switches; the next fill the records' first
  // bytes, where the names and counters that macros show lie.
  kit::Kit.AnsiEnabled = data[0] & 1;
  kit::Kit.LocalMode = data[0] & 2;
  const size_t record_bytes = std::min<size_t>(data[1], size - 2);
  std::memcpy(kit::Kit.DoorInfo.Bytes.data(), data + 2, std::min(record_bytes, kit::DoorInfo::kSize));
  std::memcpy(kit::Kit.BbsConfig.Bytes.data() + 500, data + 2, std::min<size_t>(record_bytes, 100));
  data += 2 + record_bytes;
  size -= 2 + record_bytes;
  pc::Str255 text(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 255)));
  kit::TranslatePipeCodes(text);
  kit::ExpandMacros(text);
  kit::TranslateAtCodes(text);
  if (text.size() > 255) abort();
  return 0;
}
