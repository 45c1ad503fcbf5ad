#include "pc/fossil/fossil.h"

namespace pc {

void FossilStartup() {}

}  // namespace pc
