#pragma once

// The list lives with the display's line stream and history, below the core,
// so that every folder may use it; this name stays for the core's includers.
#include "display/ListenerList.h"
