// Where logondoor-run finds what it was installed with: the door beside it
// and the sample home at the same place relative to it in an install and
// in the build tree, so that an install moved elsewhere still plays.
#pragma once

#include <string>

namespace launcher {

// The directory this program lies in (no trailing '/'), or "." when the
// system cannot say.
std::string ProgramDir();

// The sample home installed with this program (../share/logondoor/home
// from its directory in the usual layout).
std::string InstalledHome();

}  // namespace launcher
