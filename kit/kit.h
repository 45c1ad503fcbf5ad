// The door kit as a whole, for a door's main.
#pragma once

#include "kit/colour_codes.h"
#include "kit/console.h"
#include "kit/exit_handler.h"
#include "kit/macros.h"
#include "kit/records.h"
#include "kit/startup.h"
