// Our door files for a call that another BBS package's drop file describes
// (DOOR32.SYS, DOOR.SYS): what `doorfile from-door32` / `from-doorsys` and
// `logondoor-run` make.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/records.h"
#include "tools/doorfile/callfiles.h"

namespace doorfile {

struct DoorFiles {
  kit::DoorInfo drop;
  kit::BbsConfig config;
  std::vector<std::string> cut;  // the texts cut to their fields' room, for CutNotice
};

// One line naming every text that was cut ("cut to the door's fields: line
// 4 (BoardName, 39 characters cut to 30)"); "" when none was.
std::string CutNotice(const DoorFiles& files);

// The configuration a node gets without a base: zero but for the user
// colours, which get the kit's defaults.
kit::BbsConfig DefaultConfig();

// The drop file (zero but for what the call carries) and the configuration
// (`base`, or DefaultConfig, with the call's values; the BBS's names fill a
// base's only where it leaves them empty). A text longer than its field is
// cut to it; a number that does not fit is nothing, and `error` names the
// line ("line 6: ...").
std::optional<DoorFiles> BuildDoorFiles(const CallFile& call, const kit::BbsConfig* base,
                                        std::string* error);

// CRVDOOR.DA<node> and CORVANE.CF<node> in `dir`, made when missing. False with `error` when a
// file cannot be written; neither is left half-written.
bool WriteDoorFiles(const DoorFiles& files, const std::string& dir, int node, std::string* error);

// A whole file's bytes, or nothing with `error` (the path and why).
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error);

}  // namespace doorfile
