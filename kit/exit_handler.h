// The kit's exit handler: at every end of the door it writes the door files
// back, reports a run-time error on both screens, shuts the caller's port
// down and gives the local screen back as it found it.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/rt/str.h"

namespace kit {

void KitExitHandler();
// One line: two spaces, the class of `code`, ": " and its text.
void WriteErrorInfo(uint8_t code);
pc::Str255 ErrorInfoText(uint8_t code);
void ReleaseKitPort();

// The class and the text of an exit code's low byte.
std::string_view ErrorClassText(uint8_t code);
std::string_view ErrorText(uint8_t code);

}  // namespace kit
