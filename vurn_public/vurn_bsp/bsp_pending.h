// bsp_pending.h — the start-up tables' old include for the tick statistics' init
// and exit rows; they now live in pit.h. Include pit.h directly.
#pragma once
#include "pit.h"
