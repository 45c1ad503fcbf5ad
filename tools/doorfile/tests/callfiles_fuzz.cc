// Whatever a BBS writes as DOOR32.SYS or DOOR.SYS, and whatever a sysop
// writes as a doorfile source: no crash, and what is accepted makes door
// files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/doorfile/bridge.h"
#include "tools/doorfile/callfiles.h"
#include "tools/doorfile/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  for (auto parse : {doorfile::ParseDoor32, doorfile::ParseDoorSys}) {
    auto call = parse(text, &error);
    if (!call) {
      if (error.empty() || error.find('\n') != std::string::npos) std::abort();
      continue;
    }
    // A remote call's handle is a descriptor, or -1: the caller on standard
    // input and output, as a guest's and many packages' files say.
    if (call->connection != doorfile::Connection::kLocal && (call->handle < -1 || call->handle > 65535)) std::abort();
    doorfile::BuildDoorFiles(*call, nullptr, &error);
  }
  for (const char* kind : {"DoorInfo", "ConfRecord"}) {
    auto made = doorfile::Make(*doorfile::FindKind(kind), text, "fuzz", {}, &error);
    if (made && made->size() % doorfile::FindKind(kind)->size != 0) std::abort();
  }
  return 0;
}
