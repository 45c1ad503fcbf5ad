#include "pc/line/line.h"

namespace pc {

void LineStartup() {}

}  // namespace pc
