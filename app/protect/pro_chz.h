// pro_chz.h — automatic reclosing of a switch, one step per protection pass
// (state in g_tRelay[sw].tCHZ): charge, start after a protection trip, shot
// delay with the voltage conditions, close request, acceleration window, block
// on a returning fault, reset.
#pragma once
#include <cstdint>

void AutoReclose(int sw, uint32_t dStep);
// |a| of an angle difference (Q16 degrees) folded into [0°, 180°].
long chz_fold_abs(long a);
