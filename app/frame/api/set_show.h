// set_show.h — which rows of the four setting tables (line, public, device
// parameters, constants) the panel shows: every row from the start, then the
// panel's menu configuration at its init. The panel's settings pages and the
// setting-sheet export read them. They sit with the setting tables they index,
// so the export needs nothing of the panel.
//
// Thread: main loop.
#pragma once
#include <cstdint>

// Which setting rows the panel shows (1 shown), per table.
extern uint8_t bSwSetMenuShow[165];
extern uint8_t bPubSetMenuShow[41];
extern uint8_t bParaSetMenuShow[127];
extern uint8_t bCstSetMenuShow[78];
