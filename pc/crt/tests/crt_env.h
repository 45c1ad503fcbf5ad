// Starts the console for a test with exactly the given VPC_* settings, at
// instant speed.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "pc/clock/clock.h"
#include "pc/crt/crt.h"

extern char** environ;

namespace pc {

inline void StartConsoleWith(std::initializer_list<std::pair<const char*, const char*>> settings) {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VPC_", 4) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
  for (const auto& name : names) unsetenv(name.c_str());
  setenv("VPC_SCREEN", "none", 1);
  for (const auto& [name, value] : settings) setenv(name, value, 1);
  SetClockForTest(PcDateTime{1995, 3, 7, 2, 9, 5, 33, 0}, true);
  CrtStartup();
}

}  // namespace pc
