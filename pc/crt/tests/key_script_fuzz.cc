// Any VPC_KEYS value: no crash, and what parses is keys in time order, each
// a key the keyboard has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pc/crt/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto keys = pc::ParseKeyScript(text);
  if (!keys) return 0;
  if (keys->empty()) std::abort();
  std::size_t entries = 1;
  for (char c : text) entries += c == ',';
  if (keys->size() > entries) std::abort();
  for (std::size_t i = 0; i < keys->size(); ++i) {
    const pc::ScriptedKey& key = (*keys)[i];
    if (key.at_us < 0 || (i > 0 && key.at_us < (*keys)[i - 1].at_us)) std::abort();
    if (key.key.scan == 0) std::abort();
  }
  return 0;
}
