// Macros: a name between two at-signs, such as @USERNAME@, replaced in a
// text by a value of the call, of the node, of the conference or call
// counter files, or the date and time; @CLS@ clears both screens.
#pragma once

#include <cstdint>

#include "kit/records.h"
#include "pc/rt/str.h"

namespace kit {

// Substitutions one text may take. The pass searches again from the start
// after each one, so a value that holds its own macro would never end.
inline constexpr int kMaxMacroSubstitutions = 255;

void ExpandMacros(pc::Str255& text);
// Reads conference k's record of CONFER.CFG into Kit.ConfRecord and sets
// Kit.ConfMsgBaseDir.
void LoadConference(uint8_t k);
// The call counter from BBS.DAT into `stats`; false when the file could not
// be opened.
bool ReadBbsStats(BbsStats& stats);

}  // namespace kit
