// Our door files for a call that another BBS package's drop file describes
// (DOOR32.SYS, DOOR.SYS): what `doorfile from-door32` / `from-doorsys` and
// `logondoor-run` make.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kit/records.h"
#include "tools/doorfile/callfiles.h"

namespace doorfile {

struct DoorFiles {
  kit::DoorInfo drop;
  kit::BbsConfig config;
};

// The configuration a node gets without a base: zero but for the user
// colours, which get the kit's defaults.
kit::BbsConfig DefaultConfig();

// The drop file (zero but for what the call carries) and the configuration
// (`base`, or DefaultConfig, with the call's values). A value that does not
// fit its field is nothing, and `error` names the line ("line 6: ...").
std::optional<DoorFiles> BuildDoorFiles(const CallFile& call, const kit::BbsConfig* base,
                                        std::string* error);

// CRVDOOR.DA<node> and CORVANE.CF<node> in `dir`. False with `error` when a
// file cannot be written; neither is left half-written.
bool WriteDoorFiles(const DoorFiles& files, const std::string& dir, int node, std::string* error);

// A whole file's bytes, or nothing with `error` (the path and why).
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error);

}  // namespace doorfile
